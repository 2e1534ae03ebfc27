/*
 * Turns the argument list into a Parsed in two steps. Run walks the arguments from left to right
 * and takes each as an operand, a long option or a group of short ones; Settle then applies the
 * rules that need the complete list, such as the number of operands. A long option with a
 * one-letter form is mapped to that letter, so both spellings set the same fields through Switch
 * and are noted by NoteConflict. The first error ends the walk and skips Settle.
 */
#include "Options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tzcompress {

namespace {

// A thread count of 1 to 9999, alone in Text.
bool ReadThreads(const std::string& Text, int& Threads)
{
    // strtol would skip leading blanks and accept a sign, so " 4" and "+4" are refused here,
    // before it sees them.
    if (Text.empty() || !std::isdigit(static_cast<unsigned char>(Text[0])))
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would refuse a good number.
    errno = 0;
    long value = std::strtol(Text.c_str(), &end, 10);
    // "4x" stops at the x and fails the end test; "0" and "10000" fail the range, which also makes
    // the cast to int lossless. Threads is untouched on failure.
    if (errno != 0 || *end != '\0' || value < 1 || value > 9999)
        return false;
    Threads = int(value);
    return true;
}

// Reads one argument after another; Fail keeps the first error only.
class Reader {
public:
    explicit Reader(const std::vector<std::string>& Arguments) : FArguments(Arguments) {}

    Parsed Run()
    {
        size_t next = 0;
        for (; next < FArguments.size() && FResult.Ok(); ++next) {
            const std::string& argument = FArguments[next];
            if (argument == "--") {
                ++next;
                break;
            }
            // An empty argument and a lone "-" are both operands, as neither has a second
            // character to name an option.
            if (argument.size() < 2 || argument[0] != '-')
                FResult.Given.Files.push_back(argument);
            else if (argument[1] == '-')
                Long(argument, next);
            else
                Short(argument, next);
        }
        // After "--" the rest are operands even where they start with a dash. After an error this
        // also adds the arguments not yet examined, so Files means something only when Ok().
        for (; next < FArguments.size(); ++next)
            FResult.Given.Files.push_back(FArguments[next]);
        if (FResult.Ok())
            Settle();
        return FResult;
    }

private:
    void Fail(const std::string& Why)
    {
        if (FResult.Ok())
            FResult.Error = Why;
    }

    // The value of an option that takes one: Attached, or else the next
    // argument.
    std::string Value(const std::string& Option, const std::string& Attached, size_t& Next)
    {
        if (!Attached.empty())
            return Attached;
        if (Next + 1 >= FArguments.size()) {
            Fail(Option + " needs a value");
            return "";
        }
        // Next is Run's own loop index: moving it here consumes the value. With "-p" "4" "a" it
        // goes from 0 to 1, and Run goes on at 2. The argument is taken whatever it looks like,
        // even "--".
        return FArguments[++Next];
    }

    void Threads(const std::string& Option, const std::string& Text)
    {
        // When Value has already failed it returned an empty text, which is not worth judging.
        if (FResult.Ok() && !ReadThreads(Text, FResult.Given.Threads))
            Fail(Option + " takes a thread count of 1 to 9999, not '" + Text + "'");
    }

    // Sets the switch that the letter Flag stands for; false for a letter
    // that stands for none.
    bool Switch(char Flag)
    {
        Options& o = FResult.Given;
        switch (Flag) {
        case 'c': o.ToStdout = true; break;
        // Test wins over Decompress in either order, so -dt and -td both test.
        case 'd': o.Job = o.Job == Action::Test ? Action::Test : Action::Decompress; break;
        case 't': o.Job = Action::Test; break;
        case 'f': o.Force = true; break;
        case 'k': o.Keep = true; break;
        case 'z': o.Zlib = true; break;
        case 'N': o.UseName = true; break;
        case 'n': o.UseName = false; break;
        // Of -q and -v the later one wins, since each clears the other.
        case 'q': o.Quiet = true, o.Verbose = false; break;
        case 'v': o.Verbose = true, o.Quiet = false; break;
        case 'h': o.Help = true; break;
        case 'V': o.Version = true; break;
        default:
            if (Flag < '0' || Flag > '9')
                return false;
            o.Level = Flag - '0';
            // Follows the last digit given, as Level does: "-0 -5" clears it again, and "-19" ends
            // at level 9.
            FLevelZero = Flag == '0';
            return true;
        }
        return true;
    }

    // Keeps the first option, as written, that the two-operand form refuses.
    void NoteConflict(char Flag, const std::string& Written)
    {
        // strchr also finds the terminating zero of its list, so a Flag of '\0' would match. Both
        // callers pass only letters that Switch knows.
        if (std::strchr("ckfztN", Flag) != nullptr && FConflict.empty())
            FConflict = Written;
    }

    void Short(const std::string& Argument, size_t& Next)
    {
        for (size_t at = 1; at < Argument.size(); ++at) {
            // Looked at before Switch because it ends the group: "-dp4" sets d and then reads "4",
            // while "-p4v" hands over "4v", which is refused.
            if (Argument[at] == 'p') {
                Threads("-p", Value("-p", Argument.substr(at + 1), Next));
                return;
            }
            if (!Switch(Argument[at])) {
                // The whole group is quoted only when there is one: "-x" is reported alone, "-dx"
                // as "-x in -dx".
                Fail(std::string("unknown option -") + Argument[at] +
                     (Argument.size() > 2 ? " in " + Argument : std::string()));
                return;
            }
            NoteConflict(Argument[at], std::string("-") + Argument[at]);
        }
    }

    void Long(const std::string& Argument, size_t& Next)
    {
        // Names must match in full; a shortened one is unknown. Each Flag must be a letter or
        // digit that Switch accepts, as its result is not looked at below.
        static const struct {
            const char* Name;
            char Flag;
        } names[] = {{"stdout", 'c'},  {"to-stdout", 'c'}, {"decompress", 'd'}, {"uncompress", 'd'},
                     {"test", 't'},    {"force", 'f'},     {"keep", 'k'},       {"zlib", 'z'},
                     {"name", 'N'},    {"no-name", 'n'},   {"quiet", 'q'},      {"silent", 'q'},
                     {"verbose", 'v'}, {"help", 'h'},      {"version", 'V'},    {"fast", '1'},
                     {"best", '9'}};
        // For "--processes=4" the sign is at 11, so 9 characters from 2 on give "processes". Run
        // sends only arguments that start with "--", so the sign is never before 2 and the
        // subtraction cannot wrap.
        const size_t equals = Argument.find('=');
        const std::string name =
            Argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "processes") {
            Threads(
                "--processes",
                Value("--processes", equals == std::string::npos ? "" : Argument.substr(equals + 1), Next));
            return;
        }
        // It has no letter, so it is set directly and never counts as a conflict. Like the
        // switches in the table it takes no value: "--synchronous=1" is unknown.
        if (equals == std::string::npos && name == "synchronous") {
            FResult.Given.Synchronous = true;
            return;
        }
        for (const auto& known : names)
            if (equals == std::string::npos && name == known.Name) {
                Switch(known.Flag);
                NoteConflict(known.Flag, Argument);
                return;
            }
        Fail("unknown option " + Argument);
    }

    // The rules between options and operands.
    void Settle()
    {
        Options& o = FResult.Given;
        // With help or version asked for, the operands do not matter: "-c -h a b" is no error.
        // TwoOperands stays false then.
        if (o.Help || o.Version)
            return;
        // Decided only now because options may follow operands: in "a b -c" the conflict is seen
        // after both names.
        o.TwoOperands = o.Files.size() == 2;
        if (o.TwoOperands && !FConflict.empty())
            Fail(FConflict + " cannot be used with the two-operand form IN OUT");
        else if (!o.TwoOperands && FLevelZero && o.Job == Action::Compress)
            Fail("-0 (a plain copy) is for the two-operand form IN OUT only");
    }

    // A reference, not a copy: the caller's vector must outlive the Reader.
    const std::vector<std::string>& FArguments;
    Parsed FResult;
    std::string FConflict;  // the first of -c -k -f -z -t -N, as written
    bool FLevelZero = false;
};

}  // namespace

Parsed ParseArguments(const std::vector<std::string>& Arguments)
{
    return Reader(Arguments).Run();
}

const char* HelpText()
{
    // One string literal with static lifetime, so the caller must not free it. The default level
    // named in it repeats Options::Level; change both together.
    return "Usage: tzcompress [OPTION]... [FILE]...\n"
           "Compress FILEs into gzip files (FILE.gz), or restore them; the input is\n"
           "removed once the output is written, unless -k or -c is given.\n"
           "With no FILE, or when FILE is -, read standard input and write standard output.\n"
           "\n"
           "  -c, --stdout       write on standard output, keep the input\n"
           "  -d, --decompress   restore (gzip or zlib, told from the data)\n"
           "  -f, --force        overwrite an existing output; write compressed data\n"
           "                     to a terminal\n"
           "  -k, --keep         keep the input\n"
           "  -N, --name         restore with the name and time stored in the file\n"
           "  -n, --no-name      do not (the default)\n"
           "  -q, --quiet        no warnings\n"
           "  -t, --test         test the compressed files\n"
           "  -v, --verbose      the ratio of each file\n"
           "  -z, --zlib         write zlib (FILE.zz) rather than gzip\n"
           "  -1, --fast ... -9, --best\n"
           "                     compress faster ... better (default 6)\n"
           "  -p, --processes N  compress with N threads (default: one per CPU);\n"
           "                     -p 1 runs on the calling thread alone\n"
           "      --synchronous  also flush the output's folder to the disk\n"
           "  -h, --help         this text\n"
           "  -V, --version      the version of tzcompress and of zlib\n"
           "\n"
           "  tzcompress [-0..-9 | -d] [-p N] [--synchronous] [--] IN OUT\n"
           "                     the two-operand form: IN into the zlib stream OUT\n"
           "                     (-0 copies), or with -d IN (zlib or gzip) restored\n"
           "                     into OUT; IN is kept\n"
           "\n"
           "Exit status: 0 done, 1 an error, 2 a warning (a file skipped or not\n"
           "overwritten).\n";
}

}  // namespace tzcompress
