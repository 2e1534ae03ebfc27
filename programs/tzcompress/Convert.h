// Runs the codec for tzcompress: compress, restore or test one stream into
// another, with progress on a terminal and the signals that stop a run.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "Options.h"
#include "TZLIB.h"

namespace tzcompress {

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT once InstallSignals() ran.
extern volatile std::sig_atomic_t gInterrupted;

// Makes those four signals set gInterrupted and end a read or write that
// waits on a pipe (a signal ignored from the start, as under nohup, stays
// ignored), and SIGPIPE fail a write to a pipe whose reader has gone
// rather than end the program.
void InstallSignals();

// /dev/null as a stream, for -t.
TStream* OpenDiscard();

// Standard input as a stream: a regular file as a TFileStream read from its
// start where it is at its start, anything else as a TPipeStream.
TStream* OpenStandardInput();
// Standard output as a TPipeStream, which never moves back over what it
// wrote (or what a shell wrote before it).
TStream* OpenStandardOutput();

// What one run is to do, and how it is shown.
struct Conversion {
    const Options& Given;
    TZFormat Format;    // of the output, when compressing
    std::string Label;  // "compressing notes.txt", for the progress
};

// Runs Task from Source into Dest: 0, or a result code of TZLIB.h
// (ZCancelled when a signal stopped it). Level 0 copies in pieces, between
// which a signal stops it.
int Convert(const Conversion& Task, TStream& Source, TStream& Dest);

// The text of a result code other than 0.
std::string ResultText(int Result);

}  // namespace tzcompress
