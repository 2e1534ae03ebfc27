// The command lines of the peer tests: other programs (gzip, pigz,
// Python) run through the shell on files of a test's own. Linux only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tztest {

// Pairs of files for a peer: what it reads, what it writes.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Path in single quotes, for a shell command (a test's paths hold none).
std::string Quoted(const std::string& Path);

// Whether Command exits 0, its output and errors discarded.
bool Succeeds(const std::string& Command);

// Runs Command with its errors into ErrorFile: empty where it succeeds,
// else its status and what it wrote there.
std::string FailureOf(const std::string& Command, const std::string& ErrorFile);

// python3 Script Mode, then each pair of Files.
std::string PythonCommand(const std::string& Script, const std::string& Mode, const Pairs& Files);

}  // namespace tztest
