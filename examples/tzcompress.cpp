// tzcompress: compresses a file into a zlib stream, or restores one with -d,
// showing in the terminal how much of the input the codec has consumed.
//
//   tzcompress [-0..-9] [-p N] [--synchronous] [--] INPUT OUTPUT   compress
//   tzcompress -d [-p N] [--synchronous] [--] INPUT OUTPUT         restore
//
// The level is 6 unless given. -p N: the threads to compress with, all the
// CPUs unless given; -p 1 runs the stepped codec classes on the calling
// thread alone, the others the threaded ones (whose restore decodes on one
// worker thread whatever N). The output is the same for every N above 1.
// "--" ends the options, for an INPUT whose name starts with '-'.
//
// The output is written to a temporary file of its own, created exclusively
// in OUTPUT's directory (".OUTPUT.XXXXXX.part", with OUTPUT's name cut short
// where the whole would be too long a name; never through a symlink; readable
// by its owner alone while it is written), given INPUT's permission bits,
// flushed to the disk (fsync) and renamed to OUTPUT only when all of that
// succeeds: a failed or interrupted run (Ctrl-C) leaves no OUTPUT and an
// existing OUTPUT untouched. --synchronous also flushes the directory once
// OUTPUT is renamed into it. That temporary file is the only file tzcompress
// ever removes. An OUTPUT that exists and is not a regular file (a device, a
// FIFO, a directory, a symlink), is write-protected, has other hard links or
// is the INPUT itself is refused before anything is written, and so is an
// empty OUTPUT name.
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TZLIB.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int)
{
    gInterrupted = 1;
}

struct Options {
    bool Restore = false;
    bool Synchronous = false;
    int Level = 6;
    int Threads = 0;  // 0: one per CPU
    std::string Input;
    std::string Output;
};

// A thread count of 1 to 9999, alone in Text.
bool ParseThreads(const char* Text, int& Threads)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(Text, &end, 10);
    if (errno != 0 || end == Text || *end != '\0' || !std::isdigit(static_cast<unsigned char>(*Text)) ||
        value < 1 || value > 9999)
        return false;
    Threads = int(value);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    int next = 1;
    bool leveled = false;
    for (; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
        const char* arg = argv[next];
        if (std::strcmp(arg, "--") == 0) {
            ++next;
            break;
        }
        if (std::strcmp(arg, "-d") == 0 && !options.Restore) {
            options.Restore = true;
        } else if (std::strcmp(arg, "--synchronous") == 0) {
            options.Synchronous = true;
        } else if (arg[1] >= '0' && arg[1] <= '9' && arg[2] == '\0' && !leveled) {
            options.Level = arg[1] - '0';
            leveled = true;
        } else if (std::strcmp(arg, "-p") == 0) {
            if (++next == argc || !ParseThreads(argv[next], options.Threads))
                return false;
        } else {
            return false;
        }
    }
    if (argc - next != 2 || (options.Restore && leveled))
        return false;
    options.Input = argv[next];
    options.Output = argv[next + 1];
    return true;
}

// Clears the pump hook when the run is over, however it ends.
struct PumpGuard {
    ~PumpGuard() { SetMessagePump(nullptr); }
};

// Runs Run() with a pump hook that shows Codec's progress whenever the
// percentage changes and passes a Ctrl-C on to the run as FCancel.
template <class Codec, class Run>
int RunWithProgress(Codec& codec, const std::string& label, Run run)
{
    int shown = -1;
    SetMessagePump([&] {
        if (gInterrupted)
            codec.FCancel = true;
        int percent = codec.GetProgress();
        if (percent != shown) {
            shown = percent;
            std::fprintf(stderr, "\r%s: %3d%%", label.c_str(), percent);
        }
    });
    PumpGuard guard;
    int result = run();
    // A threaded run may end between two pump calls.
    if (result == 0 && codec.GetProgress() != shown)
        std::fprintf(stderr, "\r%s: %3d%%", label.c_str(), codec.GetProgress());
    std::fputc('\n', stderr);
    return result;
}

template <class Decompressor, class Compressor>
int Convert(const Options& options, Decompressor& restorer, Compressor& compressor, TStream& source,
            TStream& dest)
{
    if (options.Restore)
        return RunWithProgress(restorer, "restoring " + options.Input,
                               [&] { return restorer.Decompress(&source, &dest); });
    return RunWithProgress(compressor, "compressing " + options.Input,
                           [&] { return compressor.Compress(&source, &dest, options.Level); });
}

int Convert(const Options& options, TStream& source, TStream& dest)
{
    if (options.Threads == 1) {
        TZLibDecompressionStream restorer;
        TZLibCompressionStream compressor;
        return Convert(options, restorer, compressor, source, dest);
    }
    TZLibThreadedDecompressionStream restorer;
    TZLibThreadedCompressionStream compressor(options.Threads);
    return Convert(options, restorer, compressor, source, dest);
}

std::string ResultText(int result)
{
    switch (result) {
    case ZCancelled: return "interrupted";
    case Z_DATA_ERROR: return "not a zlib stream, or a damaged one";
    case Z_BUF_ERROR: return "the zlib stream is cut short";
    default: return zError(result);
    }
}

std::string SystemError(const std::string& What)
{
    return What + ": " + std::strerror(errno);
}

// Opens INPUT for reading if it is a regular file, without waiting on a
// FIFO or taking a terminal; Status receives what it is.
int OpenInput(const std::string& Name, struct stat& Status)
{
    int handle = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool regular = handle >= 0 && ::fstat(handle, &Status) == 0 && S_ISREG(Status.st_mode);
    if (handle >= 0 && !regular)
        ::close(handle);
    if (!regular)
        throw EFOpenError(Name);
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    return handle;
}

// Whether the file that Status describes at Name may not be written over:
// without a write permission bit, or not writable by this process.
bool WriteProtected(const std::string& Name, const struct stat& Status)
{
    return (Status.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, Name.c_str(), W_OK, AT_EACCESS) != 0;
}

// The refusal of an OUTPUT that tzcompress must not replace; empty when
// OUTPUT may be written. Input: what INPUT is.
std::string OutputRefusal(const Options& options, const struct stat& Input)
{
    const std::string& Output = options.Output;
    struct stat output;
    if (::lstat(Output.c_str(), &output) != 0)
        return errno == ENOENT ? "" : SystemError(Output);
    if (!S_ISREG(output.st_mode))
        return Output + " exists and is not a regular file";
    if (Input.st_dev == output.st_dev && Input.st_ino == output.st_ino)
        return options.Input + " and " + Output + " are the same file";
    if (output.st_nlink > 1)
        return Output + " has other hard links, which a new file would split off";
    if (WriteProtected(Output, output))
        return Output + " is write-protected";
    return "";
}

// Refuses, and returns true, when OUTPUT must not be replaced.
bool Refused(const Options& options, const struct stat& Input)
{
    std::string refusal = OutputRefusal(options, Input);
    if (refusal.empty())
        return false;
    std::fprintf(stderr, "tzcompress: %s; nothing written\n", refusal.c_str());
    return true;
}

// The folder part of Path, with its final slash ("" for the working folder).
std::string FolderOf(const std::string& Path)
{
    size_t slash = Path.rfind('/');
    return slash == std::string::npos ? "" : Path.substr(0, slash + 1);
}

// Name cut to at most Most bytes, never inside a UTF-8 character.
std::string CutName(const std::string& Name, size_t Most)
{
    if (Name.size() <= Most)
        return Name;
    size_t end = Most;
    while (end > 0 && (static_cast<unsigned char>(Name[end]) & 0xC0) == 0x80)
        --end;
    return Name.substr(0, end);
}

// Flushes a folder's entries (a rename into it) to the disk.
void SyncFolder(const std::string& Folder)
{
    std::string path = Folder.empty() ? "." : Folder;
    int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = handle >= 0 && ::fsync(handle) == 0;
    int reason = errno;
    if (handle >= 0)
        ::close(handle);
    errno = reason;
    if (!synced)
        throw Exception(SystemError("cannot flush the folder " + path + " to the disk"));
}

// The run's output file, created exclusively next to OUTPUT and removed at
// the end of the scope unless Commit() renamed it to OUTPUT. It removes only
// the file it created: a name that now leads elsewhere is left alone.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& Final) : FFinal(Final)
    {
        std::string directory = FolderOf(Final);
        // ".", "." and a suffix of 6 and ".part": the rest of a name that
        // must fit the folder's longest name.
        long longest = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
        size_t room = size_t(longest > 0 ? longest : NAME_MAX) - 13;
        std::string name = CutName(Final.substr(directory.size()), room);
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && FHandle < 0; ++attempt) {
            FPath = directory + "." + name + "." + RandomSuffix(random) + ".part";
            // O_EXCL: never an existing file, never through a symlink. Only
            // the owner may read the partial output; Settle gives the final
            // mode.
            FHandle = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (FHandle < 0 && errno != EEXIST)
                break;
        }
        struct stat created;
        if (FHandle < 0 || ::fstat(FHandle, &created) != 0)
            throw Exception(SystemError("cannot create a temporary file next to " + Final));
        FDevice = created.st_dev;
        FInode = created.st_ino;
    }
    ~TemporaryOutput()
    {
        struct stat now;
        if (!FKept && ::lstat(FPath.c_str(), &now) == 0 && now.st_dev == FDevice && now.st_ino == FInode)
            ::unlink(FPath.c_str());
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // A second descriptor of the file, for a TFileStream that then owns it;
    // this object keeps its own for Settle and Close.
    int SharedHandle()
    {
        int handle = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
        if (handle < 0)
            throw Exception(SystemError("cannot write " + FPath));
        return handle;
    }
    const std::string& Path() const { return FPath; }

    // Gives the file Mode's permission bits and flushes it to the disk, so
    // that a write the system could not complete (a full quota, a server
    // gone) fails the run here rather than after the rename. A mode the
    // file system cannot take only leaves the file readable by its owner.
    void Settle(mode_t Mode)
    {
        if (::fchmod(FHandle, Mode & 0777) != 0)
            std::fprintf(stderr, "tzcompress: %s\n",
                         SystemError("cannot give " + FFinal + " the mode of the input").c_str());
        if (::fsync(FHandle) != 0)
            throw Exception(SystemError("cannot flush " + FFinal + " to the disk"));
    }
    // Closes the last descriptor of the file, where a delayed write error
    // still shows.
    void Close()
    {
        int handle = FHandle;
        FHandle = -1;
        if (::close(handle) != 0)
            throw Exception(SystemError("cannot close " + FFinal));
    }
    bool Commit()
    {
        FKept = std::rename(FPath.c_str(), FFinal.c_str()) == 0;
        return FKept;
    }

private:
    static std::string RandomSuffix(std::mt19937& Random)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string suffix(6, ' ');
        for (char& c : suffix)
            c = letters[Random() % (sizeof letters - 1)];
        return suffix;
    }

    std::string FFinal;
    std::string FPath;
    int FHandle = -1;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    bool FKept = false;
};

// Converts INPUT into the temporary file and settles it there; returns the
// run result and, on success, both sizes. The file is flushed while the
// stream's descriptor is still open: closing that one first could report a
// delayed write error there, where no one looks, and not to the flush.
int WriteOutput(const Options& options, TStream& source, const struct stat& input, TemporaryOutput& part,
                int64_t& inSize, int64_t& outSize)
{
    TFileStream dest(part.SharedHandle(), part.Path());
    int result = Convert(options, source, dest);
    if (result != 0)
        return result;
    inSize = source.Size();
    outSize = dest.Size();
    part.Settle(input.st_mode);
    return 0;
}

int Run(const Options& options)
{
    if (options.Output.empty()) {
        std::fprintf(stderr, "tzcompress: the OUTPUT name is empty; nothing written\n");
        return 1;
    }
    struct stat input;
    TFileStream source(OpenInput(options.Input, input), options.Input);
    if (Refused(options, input))
        return 1;
    TemporaryOutput part(options.Output);
    int64_t inSize = 0, outSize = 0;
    int result = WriteOutput(options, source, input, part, inSize, outSize);
    if (result != 0) {
        std::fprintf(stderr, "tzcompress: %s: %s\n", options.Input.c_str(), ResultText(result).c_str());
        return 1;
    }
    part.Close();
    // OUTPUT may have changed during the run.
    if (Refused(options, input))
        return 1;
    if (!part.Commit()) {
        std::fprintf(stderr, "tzcompress: %s\n",
                     SystemError("cannot rename " + part.Path() + " to " + options.Output).c_str());
        return 1;
    }
    if (options.Synchronous)
        SyncFolder(FolderOf(options.Output));
    std::printf("%s: %lld -> %lld bytes\n", options.Output.c_str(), static_cast<long long>(inSize),
                static_cast<long long>(outSize));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tzcompress [-0..-9] [-p THREADS] [--synchronous] [--] INPUT OUTPUT\n"
                             "       tzcompress -d [-p THREADS] [--synchronous] [--] INPUT OUTPUT\n");
        return 2;
    }
    std::signal(SIGINT, OnInterrupt);
    try {
        return Run(options);
    } catch (const Exception& error) {
        std::fprintf(stderr, "tzcompress: %s\n", error.what());
        return 1;
    }
}
