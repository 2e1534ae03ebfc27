// tzcompress's command line, read into Options without touching a file.
//
//   tzcompress [OPTION]... [FILE]...        the way gzip is used
//   tzcompress [-0..-9 | -d] [-p N] IN OUT  the two-operand form, IN to OUT
//
// Exactly two operands are the two-operand form: it writes zlib, and the
// options that name an output of their own or change what happens to the
// input (-c, -k, -f, -z, -t, -N) are an error there.
#pragma once

#include <string>
#include <vector>

namespace tzcompress {

enum class Action { Compress, Decompress, Test };

struct Options {
    Action Job = Action::Compress;
    int Level = 6;
    int Threads = 0;  // 0: one per CPU
    bool ToStdout = false;
    bool Keep = false;
    bool Force = false;
    bool Zlib = false;     // write zlib (.zz) rather than gzip (.gz)
    bool UseName = false;  // -N: restore with the name and time stored
    bool Quiet = false;
    bool Verbose = false;
    bool Synchronous = false;
    bool Help = false;
    bool Version = false;
    bool TwoOperands = false;  // Files are IN and OUT
    std::vector<std::string> Files;
};

// What the command line asks for, or why it cannot be run: Error names the
// argument at fault ("unknown option -x", "-c cannot be used with IN OUT").
struct Parsed {
    Options Given;
    std::string Error;
    bool Ok() const { return Error.empty(); }
};

// Reads the arguments after the program's name. Short options may be
// grouped (-dc, -9v); -p takes the rest of its argument or the next one;
// "--" ends the options, and "-" alone is standard input.
Parsed ParseArguments(const std::vector<std::string>& Arguments);

// The text of --help.
const char* HelpText();

}  // namespace tzcompress
