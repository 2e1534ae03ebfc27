// Runs the codec for tzcompress: compress, restore or test one stream into
// another, with progress on a terminal and the signals that stop a run.
#pragma once

#include <cstdint>
#include <string>

#include "Console.h"
#include "Options.h"
#include "TZLIB.h"

namespace tzcompress {

// What one run is to do, and how it is shown.
struct Conversion {
    const Options& Given;
    TZFormat Format;    // of the output, when compressing
    std::string Label;  // "compressing notes.txt", for the progress
    // Where a restore or test says what it ignored after the data; may be
    // null.
    TZTrailing* Trailing = nullptr;
};

// Runs Task from Source into Dest: 0, or a result code of TZLIB.h
// (ZCancelled when a signal stopped it). Level 0 copies in pieces, between
// which a signal stops it.
int Convert(const Conversion& Task, TStream& Source, TStream& Dest);

// The text of a result code other than 0.
std::string ResultText(int Result);

}  // namespace tzcompress
