// tzcompress: gzip's command line over the TZLib codec, and the older
// two-operand form IN OUT (Options.h). Every file it writes is written
// through a temporary file of its own beside it (Output.h), renamed to its
// name only once it is whole and on the disk; a failed or interrupted run
// leaves none. Beside those, it removes only an input it has compressed or
// restored, as gzip does, unless -k or -c.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Convert.h"
#include "Options.h"
#include "Output.h"

namespace {

using namespace tzcompress;

enum Status { Done = 0, Failed = 1, Warned = 2 };

// An error outweighs a warning.
int Worse(int First, int Second)
{
    return First == Failed || Second == Failed ? Failed : std::max(First, Second);
}

int Fail(const std::string& Text)
{
    std::fprintf(stderr, "tzcompress: %s\n", Text.c_str());
    return Failed;
}

int Warn(const Options& Given, const std::string& Text)
{
    if (!Given.Quiet)
        std::fprintf(stderr, "tzcompress: %s\n", Text.c_str());
    return Warned;
}

bool EndsWith(const std::string& Text, const std::string& End)
{
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// The suffixes of compressed files, and what -d puts in their place.
const struct {
    const char* Packed;
    const char* Plain;
} Suffixes[] = {{".gz", ""}, {".zz", ""}, {".z", ""}, {".tgz", ".tar"}};

// The header at the start of a compressed file, as far as -N and -v need it.
struct StoredHeader {
    size_t Framing = 0;  // bytes of header and trailer
    std::string Name;    // the name gzip -N stored, without its folders
    uint32_t Modified = 0;
};

// Reads the zero-ended field at At of Data; false when it does not end.
bool ReadField(const std::vector<unsigned char>& Data, size_t& At, std::string* Field)
{
    const auto end = std::find(Data.begin() + long(std::min(At, Data.size())), Data.end(), 0);
    if (end == Data.end())
        return false;
    if (Field != nullptr)
        Field->assign(Data.begin() + long(At), end);
    At = size_t(end - Data.begin()) + 1;
    return true;
}

// Reads the header from the start of Source, and goes back there.
StoredHeader ReadStoredHeader(TStream& Source)
{
    std::vector<unsigned char> data(65536);
    const int32_t got = Source.Read(data.data(), int32_t(data.size()));
    Source.SetPosition(0);
    data.resize(got > 0 ? size_t(got) : 0);
    StoredHeader stored;
    if (data.size() >= 2 && data[0] == 0x78 && (data[0] * 256 + data[1]) % 31 == 0)
        stored.Framing = 6;
    if (data.size() < 10 || data[0] != 0x1f || data[1] != 0x8b)
        return stored;
    const unsigned flags = data[3];
    stored.Modified =
        uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    size_t at = 10;
    if ((flags & 4) != 0)
        at += 2 + (at + 1 < data.size() ? data[at] + 256u * data[at + 1] : 0);
    if ((flags & 8) != 0 && !ReadField(data, at, &stored.Name))
        return stored;
    if ((flags & 16) != 0 && !ReadField(data, at, nullptr))
        return stored;
    at += (flags & 2) != 0 ? 2 : 0;
    stored.Framing = at + 8;
    stored.Name = stored.Name.substr(NameStart(stored.Name));
    return stored;
}

// The ratio line of -v, as gzip prints it: the share of Plain that the
// compressed data, framing aside, saves.
void ShowRatio(const std::string& Name, int64_t Plain, int64_t Packed, int64_t Framing,
               const std::string& Tail)
{
    const double saved = Plain == 0 ? 0 : 100.0 * double(Plain - (Packed - Framing)) / double(Plain);
    const std::string named = Name.empty() ? "" : Name + ":\t";
    std::fprintf(stderr, "%s%5.1f%%%s\n", named.c_str(), saved, Tail.c_str());
}

// What gzip says of bytes after the compressed data: a warning for
// garbage, and for zero bytes only with -v (then a warning too). The
// output stands either way.
int TrailingWarning(const Options& Given, const std::string& Name, const TZTrailing& Trailing)
{
    if (Trailing.Bytes == 0 || (Trailing.AllZero && !Given.Verbose))
        return Done;
    return Warn(Given, Name + ": decompression OK, trailing " +
                           (Trailing.AllZero ? "zero bytes" : "garbage") + " ignored");
}

TZFormat OutputFormat(const Options& Given)
{
    return Given.Zlib || Given.TwoOperands ? TZFormat::Zlib : TZFormat::Gzip;
}

std::string Label(const Options& Given, const std::string& Name)
{
    const char* verb = Given.Job == Action::Compress ? "compressing "
                       : Given.Job == Action::Test   ? "testing "
                                                     : "restoring ";
    return verb + Name;
}

// Prints -v's line once a run from Source into Dest has succeeded. As
// gzip's, the line of standard input (Unnamed) has no name: the ratio
// alone when compressing, nothing when restoring.
void Report(const Options& Given, const std::string& Name, TStream& Source, TStream& Dest, size_t Framing,
            const std::string& Tail, bool Unnamed = false)
{
    if (!Given.Verbose)
        return;
    if (Given.Job == Action::Test) {
        if (Unnamed)
            std::fputs(" OK\n", stderr);
        else
            std::fprintf(stderr, "%s:\t OK\n", Name.c_str());
        return;
    }
    const bool packing = Given.Job == Action::Compress;
    if (Unnamed && !packing)
        return;
    const int64_t in = Source.Size(), out = Dest.Size();
    const int64_t framing = packing ? (OutputFormat(Given) == TZFormat::Zlib ? 6 : 18) : int64_t(Framing);
    ShowRatio(Unnamed ? "" : Name, packing ? in : out, packing ? out : in, framing, Unnamed ? "" : Tail);
}

// A file written under its own name: IN OUT, or FILE into FILE.gz.
struct FileJob {
    std::string Input;
    std::string Output;
    bool Replace = false;  // an existing Output is replaced, not warned of
    bool Force = false;    // ... even when write-protected or linked
    bool RemoveInput = false;
    bool KeepTime = false;   // the output takes the input's time, as gzip's
    bool UseStored = false;  // -N: the name and time the header stores
    FileFacts Named;         // what Input names itself (a link, not its target)
};

// Whether Output may be written: Done, or the status of its refusal.
int CheckOutput(const Options& Given, const FileJob& Job, const FileFacts& Input)
{
    FileFacts existing;
    if (!Job.Replace && Describe(Job.Output, existing) == Lookup::Found)
        return Warn(Given, Job.Output + " already exists; not overwritten");
    const std::string refusal = OutputRefusal(Job.Output, &Input, Job.Force);
    return refusal.empty() ? Done : Fail(refusal + "; nothing written");
}

int RemoveInput(const std::string& Name, const FileFacts& Input)
{
    FileFacts now;
    if (Describe(Name, now) != Lookup::Found || !now.SameFile(Input))
        return Fail(Name + " was replaced during the run; not removed");
    if (!RemoveFile(Name))
        return Fail(SystemError("cannot remove " + Name));
    return Done;
}

// Opens a file input: its stream, what it is, and its header.
struct FileInput {
    explicit FileInput(const std::string& Name)
    {
        Stream = std::make_unique<TFileStream>(OpenInput(Name, Status), Name);
        Stored = ReadStoredHeader(*Stream);
    }
    FileFacts Status;
    StoredHeader Stored;
    std::unique_ptr<TFileStream> Stream;
};

int WriteFile(const Options& Given, FileJob Job)
{
    FileInput input(Job.Input);
    FileTime modified = Job.KeepTime ? input.Status.Modified : FileTime{};
    if (Job.UseStored && !input.Stored.Name.empty())
        Job.Output = FolderOf(Job.Input) + input.Stored.Name;
    if (Job.UseStored && input.Stored.Modified != 0)
        modified = {int64_t(input.Stored.Modified), 0};
    const int allowed = CheckOutput(Given, Job, input.Status);
    if (allowed != Done)
        return allowed;
    TemporaryOutput part(Job.Output);
    int warned = Done;
    {
        TFileStream dest(part.SharedHandle(), part.Path());
        TZTrailing trailing;
        const int result =
            Convert({Given, OutputFormat(Given), Label(Given, Job.Input), &trailing}, *input.Stream, dest);
        if (result != 0)
            return Fail(Job.Input + ": " + ResultText(result));
        // The older form IN OUT keeps its exit status.
        if (!Given.TwoOperands)
            warned = TrailingWarning(Given, Job.Input, trailing);
        // Flushed while the stream's descriptor is still open: closing that
        // one first could report a delayed write error there, where no one
        // looks, and not to the flush.
        part.Settle(input.Status.Mode, modified);
        Report(Given, Job.Input, *input.Stream, dest, input.Stored.Framing,
               (Job.RemoveInput ? " -- replaced with " : " -- created ") + Job.Output);
        if (Given.TwoOperands && !Given.Quiet)
            std::printf("%s: %lld -> %lld bytes\n", Job.Output.c_str(),
                        static_cast<long long>(input.Stream->Size()), static_cast<long long>(dest.Size()));
    }
    part.Close();
    // A signal after the run's last step, and an output that appeared
    // during the run, still count.
    if (gInterrupted)
        return Fail(Job.Input + ": interrupted");
    const int still = CheckOutput(Given, Job, input.Status);
    if (still != Done)
        return still;
    if (!part.Commit())
        return Fail(SystemError("cannot rename " + part.Path() + " to " + Job.Output));
    if (Given.Synchronous)
        SyncFolder(FolderOf(Job.Output));
    return Worse(warned, Job.RemoveInput ? RemoveInput(Job.Input, Job.Named) : Done);
}

int RunTwoOperands(const Options& Given)
{
    if (Given.Files[1].empty())
        return Fail("the OUTPUT name is empty; nothing written");
    FileJob job;
    job.Input = Given.Files[0];
    job.Output = Given.Files[1];
    job.Replace = true;
    return WriteFile(Given, job);
}

// FILE into FILE.gz (FILE.zz), or FILE.gz back into FILE: Done with the
// name in Output, or the status of a warning.
int OutputName(const Options& Given, const std::string& Name, std::string& Output)
{
    const size_t base = NameStart(Name);
    for (const auto& suffix : Suffixes) {
        const size_t length = std::strlen(suffix.Packed);
        if (!EndsWith(Name, suffix.Packed) || Name.size() - base <= length)
            continue;
        if (Given.Job == Action::Compress)
            return Warn(Given, Name + " already has " + suffix.Packed + " suffix -- unchanged");
        Output = Name.substr(0, Name.size() - length) + suffix.Plain;
        return Done;
    }
    if (Given.Job != Action::Compress)
        return Warn(Given, Name + ": unknown suffix -- ignored");
    Output = Name + (Given.Zlib ? ".zz" : ".gz");
    return Done;
}

int FileToFile(const Options& Given, const std::string& Name)
{
    FileJob job;
    job.Input = Name;
    const int named = OutputName(Given, Name, job.Output);
    if (named != Done)
        return named;
    FileFacts status;
    const bool namedItself = Describe(Name, status) == Lookup::Found;
    // As gzip, a symbolic link is followed only when forced: removing it
    // after the run would leave its target as it was.
    if (namedItself && status.Link && !Given.Force)
        return Fail(Name + " is a symbolic link; not followed without -f");
    if (namedItself && status.Regular && status.Links > 1 && !Given.Force && !Given.Keep)
        return Warn(Given, Name + " has " + std::to_string(status.Links - 1) + " other links -- unchanged");
    job.Named = status;
    job.Replace = Given.Force;
    job.Force = Given.Force;
    job.RemoveInput = !Given.Keep;
    job.KeepTime = true;
    job.UseStored = Given.UseName && Given.Job == Action::Decompress;
    return WriteFile(Given, job);
}

// Compressed data neither go to nor come from a terminal unless forced.
int TerminalRefusal(const Options& Given, bool FromStdin)
{
    if (Given.Force)
        return Done;
    if (Given.Job == Action::Compress && IsTerminal(StandardStream::Output))
        return Fail("compressed data not written to a terminal. Use -f to force compression.");
    if (Given.Job != Action::Compress && FromStdin && IsTerminal(StandardStream::Input))
        return Fail("compressed data not read from a terminal. Use -f to force decompression.");
    return Done;
}

// A run whose output is standard output, or nothing (-t).
int Stream(const Options& Given, const std::string& Name, TStream& Source, size_t Framing,
           bool Unnamed = false)
{
    std::unique_ptr<TStream> dest(Given.Job == Action::Test ? OpenDiscard() : OpenStandardOutput());
    TZTrailing trailing;
    const int result = Convert({Given, OutputFormat(Given), Label(Given, Name), &trailing}, Source, *dest);
    if (result != 0)
        return Fail(Name + ": " + ResultText(result));
    const int warned = TrailingWarning(Given, Name, trailing);
    Report(Given, Name, Source, *dest, Framing, Given.Job == Action::Test ? "" : " -- replaced with stdout",
           Unnamed);
    return warned;
}

int RunFile(const Options& Given, const std::string& Name)
{
    const bool fromStdin = Name == "-";
    const bool streamed = fromStdin || Given.ToStdout || Given.Job == Action::Test;
    if (!streamed)
        return FileToFile(Given, Name);
    if (Given.Job != Action::Test) {
        const int refused = TerminalRefusal(Given, fromStdin);
        if (refused != Done)
            return refused;
    }
    if (fromStdin) {
        std::unique_ptr<TStream> source(OpenStandardInput());
        return Stream(Given, "stdin", *source, 0, true);
    }
    FileInput input(Name);
    return Stream(Given, Name, *input.Stream, input.Stored.Framing);
}

// Runs Job, turning the exceptions of the streams into an error.
int Guarded(const std::function<int()>& Job)
{
    try {
        return Job();
    } catch (const Exception& error) {
        return Fail(gInterrupted ? std::string("interrupted") : error.what());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Parsed parsed = ParseArguments(StartProgram(argc, argv));
    if (!parsed.Ok()) {
        std::fprintf(stderr, "tzcompress: %s\nTry 'tzcompress --help' for more information.\n",
                     parsed.Error.c_str());
        return Failed;
    }
    const Options& given = parsed.Given;
    if (given.Help) {
        std::fputs(HelpText(), stdout);
        return Done;
    }
    if (given.Version) {
        std::printf("tzcompress (TZLib) %s\nzlib %s\n", TZCOMPRESS_VERSION, zlibVersion());
        return Done;
    }
    InstallSignals();
    if (given.TwoOperands)
        return Guarded([&] { return RunTwoOperands(given); });
    const std::vector<std::string> files = given.Files.empty() ? std::vector<std::string>{"-"} : given.Files;
    int status = Done;
    for (const std::string& name : files) {
        status = Worse(status, Guarded([&] { return RunFile(given, name); }));
        if (gInterrupted)
            return Failed;
    }
    return status;
}
