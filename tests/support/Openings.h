// The ways the streams open a named file, each as one action, for the
// tests of what a name that is not a regular file gets.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace tztest {

// What an action threw, as "EFOpenError: <message>", "EFCreateError:
// <message>", "another Exception: <message>", or "nothing thrown".
std::string Outcome(const std::function<void()>& Act);

struct OpCase {
    const char* Name;
    void (*Act)(const std::string& Path);
    const char* Expected;  // the outcome, followed by the path
};

void PrintTo(const OpCase& Op, std::ostream* Out);

// LoadFromFile (which must leave the stream's content as it was),
// SaveToFile, and TFileStream in each mode.
extern const OpCase Ops[6];

}  // namespace tztest
