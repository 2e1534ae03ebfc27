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

#include <fcntl.h>
#include <unistd.h>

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

StoredHeader ReadStoredHeader(int Handle)
{
    std::vector<unsigned char> data(65536);
    const ssize_t got = ::pread(Handle, data.data(), data.size(), 0);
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
    stored.Name = stored.Name.substr(stored.Name.rfind('/') + 1);
    return stored;
}

// The ratio line of -v, as gzip prints it: the share of Plain that the
// compressed data, framing aside, saves.
void ShowRatio(const std::string& Name, int64_t Plain, int64_t Packed, int64_t Framing,
               const std::string& Tail)
{
    const double saved = Plain == 0 ? 0 : 100.0 * double(Plain - (Packed - Framing)) / double(Plain);
    std::fprintf(stderr, "%s:\t%5.1f%%%s\n", Name.c_str(), saved, Tail.c_str());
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

// Prints -v's line once a run from Source into Dest has succeeded.
void Report(const Options& Given, const std::string& Name, TStream& Source, TStream& Dest, size_t Framing,
            const std::string& Tail)
{
    if (!Given.Verbose)
        return;
    if (Given.Job == Action::Test) {
        std::fprintf(stderr, "%s:\t OK\n", Name.c_str());
        return;
    }
    const bool packing = Given.Job == Action::Compress;
    const int64_t in = Source.Size(), out = Dest.Size();
    const int64_t framing = packing ? (OutputFormat(Given) == TZFormat::Zlib ? 6 : 18) : int64_t(Framing);
    ShowRatio(Name, packing ? in : out, packing ? out : in, framing, Tail);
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
    struct stat Named {};    // what Input names itself (a link, not its target)
};

// Whether Output may be written: Done, or the status of its refusal.
int CheckOutput(const Options& Given, const FileJob& Job, const struct stat& Input)
{
    struct stat existing;
    if (!Job.Replace && ::lstat(Job.Output.c_str(), &existing) == 0)
        return Warn(Given, Job.Output + " already exists; not overwritten");
    const std::string refusal = OutputRefusal(Job.Output, &Input, Job.Force);
    return refusal.empty() ? Done : Fail(refusal + "; nothing written");
}

int RemoveInput(const std::string& Name, const struct stat& Input)
{
    struct stat now;
    if (::lstat(Name.c_str(), &now) != 0 || now.st_dev != Input.st_dev || now.st_ino != Input.st_ino)
        return Fail(Name + " was replaced during the run; not removed");
    if (::unlink(Name.c_str()) != 0)
        return Fail(SystemError("cannot remove " + Name));
    return Done;
}

// Opens a file input: its stream, what it is, and its header.
struct FileInput {
    explicit FileInput(const std::string& Name)
    {
        const int handle = OpenInput(Name, Status);
        Stored = ReadStoredHeader(handle);
        Stream = std::make_unique<TFileStream>(handle, Name);
    }
    struct stat Status {};
    StoredHeader Stored;
    std::unique_ptr<TFileStream> Stream;
};

int WriteFile(const Options& Given, FileJob Job)
{
    FileInput input(Job.Input);
    struct timespec modified = Job.KeepTime ? input.Status.st_mtim : timespec{};
    if (Job.UseStored && !input.Stored.Name.empty())
        Job.Output = FolderOf(Job.Input) + input.Stored.Name;
    if (Job.UseStored && input.Stored.Modified != 0)
        modified = {time_t(input.Stored.Modified), 0};
    const int allowed = CheckOutput(Given, Job, input.Status);
    if (allowed != Done)
        return allowed;
    TemporaryOutput part(Job.Output);
    {
        TFileStream dest(part.SharedHandle(), part.Path());
        const int result =
            Convert({Given, OutputFormat(Given), Label(Given, Job.Input)}, *input.Stream, dest);
        if (result != 0)
            return Fail(Job.Input + ": " + ResultText(result));
        // Flushed while the stream's descriptor is still open: closing that
        // one first could report a delayed write error there, where no one
        // looks, and not to the flush.
        part.Settle(input.Status.st_mode, modified);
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
    return Job.RemoveInput ? RemoveInput(Job.Input, Job.Named) : Done;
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
    const size_t base = Name.rfind('/') + 1;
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
    struct stat status;
    const bool namedItself = ::lstat(Name.c_str(), &status) == 0;
    // As gzip, a symbolic link is followed only when forced: removing it
    // after the run would leave its target as it was.
    if (namedItself && S_ISLNK(status.st_mode) && !Given.Force)
        return Fail(Name + " is a symbolic link; not followed without -f");
    if (namedItself && S_ISREG(status.st_mode) && status.st_nlink > 1 && !Given.Force && !Given.Keep)
        return Warn(Given,
                    Name + " has " + std::to_string(status.st_nlink - 1) + " other links -- unchanged");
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
    if (Given.Job == Action::Compress && ::isatty(STDOUT_FILENO))
        return Fail("compressed data not written to a terminal. Use -f to force compression.");
    if (Given.Job != Action::Compress && FromStdin && ::isatty(STDIN_FILENO))
        return Fail("compressed data not read from a terminal. Use -f to force decompression.");
    return Done;
}

// A run whose output is standard output, or nothing (-t).
int Stream(const Options& Given, const std::string& Name, TStream& Source, size_t Framing)
{
    std::unique_ptr<TStream> dest(Given.Job == Action::Test ? OpenDiscard() : OpenStandardOutput());
    const int result = Convert({Given, OutputFormat(Given), Label(Given, Name)}, Source, *dest);
    if (result != 0)
        return Fail(Name + ": " + ResultText(result));
    Report(Given, Name, Source, *dest, Framing, Given.Job == Action::Test ? "" : " -- replaced with stdout");
    return Done;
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
        return Stream(Given, "stdin", *source, 0);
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
    const Parsed parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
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
