// What tzcompress has of the console it runs in: its arguments, its
// standard streams, whether they are terminals, and the signals (Ctrl-C
// and the like) that stop a run. One implementation per system
// (posix/Console.cpp, windows/Console.cpp).
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "Classes.h"

namespace tzcompress {

// The arguments after the program's name, in UTF-8 whatever the system's
// own encoding of them. Call it first: it also readies the standard
// streams for binary data.
std::vector<std::string> StartProgram(int argc, char** argv);

enum class StandardStream { Input, Output, Error };

// Whether the stream is a terminal (a console window on Windows).
bool IsTerminal(StandardStream Which);

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows Ctrl-C, Ctrl-Break
// and closing the console) once InstallSignals() ran.
extern volatile std::sig_atomic_t gInterrupted;

// Makes those set gInterrupted and end a read or write that waits on a pipe
// (a signal ignored from the start, as under nohup, stays ignored), and a
// write to a pipe whose reader has gone fail rather than end the program.
void InstallSignals();

// The null device as a stream, for -t.
TStream* OpenDiscard();

// Standard input as a stream: a regular file as a TFileStream read from its
// start where it is at its start, anything else as a TPipeStream.
TStream* OpenStandardInput();
// Standard output as a TPipeStream, which never moves back over what it
// wrote (or what a shell wrote before it).
TStream* OpenStandardOutput();

}  // namespace tzcompress
