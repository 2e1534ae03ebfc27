// Every command-line case of tzcompress, as ParseArguments reads it: what
// each option sets, how options group, what the two-operand form refuses,
// and the error that names a bad argument.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Options.h"

namespace {

using tzcompress::Action;
using tzcompress::Options;
using tzcompress::ParseArguments;

// The options as one line: "job level threads flags | files", flags being
// the letters of the switches set (c k f z N q v s h V 2 for two operands).
std::string Describe(const Options& O)
{
    std::string text = O.Job == Action::Compress     ? "compress"
                       : O.Job == Action::Decompress ? "decompress"
                                                     : "test";
    // The space after the thread count is written even when no letter follows. That is why rows
    // without switches have two spaces before the bar, as in "compress 6 0  | a".
    text += " " + std::to_string(O.Level) + " " + std::to_string(O.Threads) + " ";
    // The order here fixes the order of the letters, whatever the order on the command line.
    // Moving an entry changes the expected lines: --force before --keep would still give "kf".
    const std::pair<bool, char> flags[] = {{O.ToStdout, 'c'}, {O.Keep, 'k'},        {O.Force, 'f'},
                                           {O.Zlib, 'z'},     {O.UseName, 'N'},     {O.Quiet, 'q'},
                                           {O.Verbose, 'v'},  {O.Synchronous, 's'}, {O.Help, 'h'},
                                           {O.Version, 'V'},  {O.TwoOperands, '2'}};
    for (const auto& flag : flags)
        if (flag.first)
            text += flag.second;
    text += " |";
    // The space comes before each name, so an empty name is still visible as a trailing space:
    // {"in", ""} gives "| in ".
    for (const std::string& file : O.Files)
        text += " " + file;
    return text;
}

struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Expected;  // Describe's line, or the error when parsing fails
    // Defaults to false so that rows which parse can leave it out; the Refused rows set it.
    bool Fails = false;
};

std::ostream& operator<<(std::ostream& Out, const Case& C)
{
    return Out << C.Name;
}

// Three tables run through this one suite. The first argument of each instantiation becomes a
// prefix, so both GzipForm and TwoOperandForm can have a row called Synchronous.
class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ReadsAsExpected)
{
    const Case& c = GetParam();
    const tzcompress::Parsed parsed = ParseArguments(c.Arguments);
    // After a failed parse only the error text is compared. What the parser had filled into Given
    // by then is left open.
    if (c.Fails) {
        EXPECT_FALSE(parsed.Ok());
        EXPECT_EQ(parsed.Error, c.Expected);
    } else {
        EXPECT_TRUE(parsed.Ok()) << parsed.Error;
        EXPECT_EQ(Describe(parsed.Given), c.Expected);
    }
}

// Without options the result is compress, level 6 and 0 threads. The last of several levels
// counts, and so does the last of quiet and verbose, but test beats -d in either order. In "-9p"
// the p closes the group and takes the next argument as its value. Two operands normally give the
// '2', as after "--"; with help or version they do not, and then -c beside them is no conflict
// either.
const Case GzipForm[] = {
    {"NoOperandReadsStdin", {}, "compress 6 0  |"},
    {"OneFile", {"a"}, "compress 6 0  | a"},
    {"ManyFiles", {"a", "b", "c"}, "compress 6 0  | a b c"},
    {"DashIsStdin", {"-"}, "compress 6 0  | -"},
    {"Levels", {"-1", "a"}, "compress 1 0  | a"},
    {"LastLevelCounts", {"-9", "-3", "a"}, "compress 3 0  | a"},
    {"FastAndBest", {"--best", "--fast", "a"}, "compress 1 0  | a"},
    {"Grouped", {"-dcf", "a"}, "decompress 6 0 cf | a"},
    {"GroupedWithLevel", {"-9kv", "a"}, "compress 9 0 kv | a"},
    {"LongNames", {"--decompress", "--stdout", "--keep", "--force", "a"}, "decompress 6 0 ckf | a"},
    {"UncompressAndToStdout", {"--uncompress", "--to-stdout", "a"}, "decompress 6 0 c | a"},
    {"TestWins", {"-t", "-d", "a"}, "test 6 0  | a"},
    {"TestAfterD", {"-d", "--test", "a"}, "test 6 0  | a"},
    {"Zlib", {"-z", "a"}, "compress 6 0 z | a"},
    {"ZlibLong", {"--zlib", "a"}, "compress 6 0 z | a"},
    {"NameThenNoName", {"-N", "-n", "-d", "a"}, "decompress 6 0  | a"},
    {"Name", {"--name", "-d", "a"}, "decompress 6 0 N | a"},
    {"QuietThenVerbose", {"-q", "-v", "a"}, "compress 6 0 v | a"},
    {"VerboseThenSilent", {"-v", "--silent", "a"}, "compress 6 0 q | a"},
    {"ThreadsApart", {"-p", "4", "a"}, "compress 6 4  | a"},
    {"ThreadsAttached", {"-p4", "a"}, "compress 6 4  | a"},
    {"ThreadsAfterGroup", {"-9p", "2", "a"}, "compress 9 2  | a"},
    {"ProcessesLong", {"--processes=3", "a"}, "compress 6 3  | a"},
    {"ProcessesLongApart", {"--processes", "7", "a"}, "compress 6 7  | a"},
    {"Synchronous", {"--synchronous", "a"}, "compress 6 0 s | a"},
    {"DoubleDashEndsOptions", {"--", "-5", "-c"}, "compress 6 0 2 | -5 -c"},
    {"OperandsBetweenOptions", {"a", "-c", "b", "-k", "c"}, "compress 6 0 ck | a b c"},
    {"Help", {"--help"}, "compress 6 0 h |"},
    {"HelpBesideFiles", {"-h", "a", "b"}, "compress 6 0 h | a b"},
    {"Version", {"-V"}, "compress 6 0 V |"},
    {"VersionLong", {"--version", "-c", "a", "b"}, "compress 6 0 cV | a b"},
};
INSTANTIATE_TEST_SUITE_P(GzipForm, CommandLine, testing::ValuesIn(GzipForm),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Exactly two operands select this form, and an empty string counts as one. Level 0 is accepted
// only here. After "--" even "-5" and "-6" are file names, while the "-1" before it still sets the
// level.
const Case TwoOperandForm[] = {
    {"Compress", {"in", "out"}, "compress 6 0 2 | in out"},
    {"LevelAndThreads", {"-9", "-p", "2", "in", "out"}, "compress 9 2 2 | in out"},
    {"LevelZeroCopies", {"-0", "in", "out"}, "compress 0 0 2 | in out"},
    {"Restore", {"-d", "in", "out"}, "decompress 6 0 2 | in out"},
    {"QuietAndVerbose", {"-q", "in", "out"}, "compress 6 0 q2 | in out"},
    {"Synchronous", {"--synchronous", "-d", "in", "out"}, "decompress 6 0 s2 | in out"},
    {"EmptyOutput", {"in", ""}, "compress 6 0 2 | in "},
    {"DashNamedFiles", {"-1", "--", "-5", "-6"}, "compress 1 0 2 | -5 -6"},
};
INSTANTIATE_TEST_SUITE_P(TwoOperandForm, CommandLine, testing::ValuesIn(TwoOperandForm),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The error of an option that the two-operand form refuses.
std::string Conflict(const char* Option)
{
    // One side has to be a std::string, since two character pointers cannot be added.
    return Option + std::string(" cannot be used with the two-operand form IN OUT");
}

// Errors name the argument as it was typed, "--zlib" and not "-z", but a letter inside a group by
// itself: "-dN" is reported as -N. With several conflicts the first one given is named.
// ForceWithTwo puts -f last, so the form can be judged only once the operands are counted. The
// value of -p is taken before that: in {"-p", "in", "out"} the "in" is a bad thread count, not a
// file. The limits are tested just outside, at 0 and 10000.
const Case Refused[] = {
    {"UnknownShort", {"-x", "a"}, "unknown option -x", true},
    {"UnknownInGroup", {"-dxc", "a"}, "unknown option -x in -dxc", true},
    {"UnknownLong", {"--frobnicate", "a"}, "unknown option --frobnicate", true},
    {"LongWithStrayValue", {"--keep=yes", "a"}, "unknown option --keep=yes", true},
    {"LongAbbreviated", {"--decomp", "a"}, "unknown option --decomp", true},
    {"FirstBadArgumentNamed", {"-y", "--zz"}, "unknown option -y", true},
    {"ThreadsMissing", {"-p"}, "-p needs a value", true},
    {"ThreadsZero", {"-p", "0", "a"}, "-p takes a thread count of 1 to 9999, not '0'", true},
    {"ThreadsTooMany", {"-p", "10000", "a"}, "-p takes a thread count of 1 to 9999, not '10000'", true},
    {"ThreadsSigned", {"-p", "+2", "a"}, "-p takes a thread count of 1 to 9999, not '+2'", true},
    {"ThreadsNotNumber", {"-p", "in", "out"}, "-p takes a thread count of 1 to 9999, not 'in'", true},
    {"ThreadsTrailing", {"-p3x", "a"}, "-p takes a thread count of 1 to 9999, not '3x'", true},
    {"ProcessesMissing", {"--processes"}, "--processes needs a value", true},
    {"LevelZeroOfGzip", {"-0", "a"}, "-0 (a plain copy) is for the two-operand form IN OUT only", true},
    {"LevelZeroOfStdin", {"-0"}, "-0 (a plain copy) is for the two-operand form IN OUT only", true},
    {"StdoutWithTwo", {"-c", "in", "out"}, Conflict("-c"), true},
    {"KeepWithTwo", {"-k", "in", "out"}, Conflict("-k"), true},
    {"ForceWithTwo", {"in", "out", "-f"}, Conflict("-f"), true},
    {"ZlibWithTwo", {"--zlib", "in", "out"}, Conflict("--zlib"), true},
    {"TestWithTwo", {"-t", "in", "out"}, Conflict("-t"), true},
    {"NameWithTwo", {"-dN", "in", "out"}, Conflict("-N"), true},
    {"FirstConflictNamed", {"-9", "--stdout", "-k", "in", "out"}, Conflict("--stdout"), true},
};

INSTANTIATE_TEST_SUITE_P(Refused, CommandLine, testing::ValuesIn(Refused),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The help goes to standard output whole: every option the parser takes
// is in it.
TEST(CommandLineHelp, NamesEveryOption)
{
    const std::string help = tzcompress::HelpText();
    // This list is kept by hand, so a new option has to be added here to be checked. The texts are
    // searched for literally: short and long name must stand together as "-c, --stdout", with that
    // comma and single space.
    for (const char* option :
         {"-c, --stdout", "-d, --decompress", "-f, --force", "-k, --keep", "-N, --name", "-n, --no-name",
          "-q, --quiet", "-t, --test", "-v, --verbose", "-z, --zlib", "--fast", "--best", "-p, --processes",
          "--synchronous", "-h, --help", "-V, --version", "IN OUT"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
