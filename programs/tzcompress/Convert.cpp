#include "Convert.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tzcompress {

volatile std::sig_atomic_t gInterrupted = 0;

namespace {

pthread_t gMainThread;

void OnSignal(int Signal)
{
    gInterrupted = 1;
    // Only the main thread reads and writes the streams: a signal that a
    // worker took goes on to it, so that a read waiting on a pipe ends.
    if (!pthread_equal(pthread_self(), gMainThread))
        pthread_kill(gMainThread, Signal);
}

// Clears the pump hook when the run is over, however it ends.
struct PumpGuard {
    ~PumpGuard() { SetMessagePump(nullptr); }
};

// The progress line on standard error, kept only where it is a terminal:
// the percentage where the source's size is known, the bytes read where it
// is not.
class Progress {
public:
    Progress(const Conversion& Task, TStream& Source)
        : FShown(!Task.Given.Quiet && ::isatty(STDERR_FILENO)), FLabel(Task.Label), FSource(Source),
          FSized(dynamic_cast<TPipeStream*>(&Source) == nullptr)
    {}

    void Update(int Percent)
    {
        if (!FShown)
            return;
        const int64_t value = FSized ? Percent : FSource.Position() >> 20;
        if (value == FLast)
            return;
        FLast = value;
        if (FSized)
            std::fprintf(stderr, "\r%s: %3d%%", FLabel.c_str(), Percent);
        else
            std::fprintf(stderr, "\r%s: %lld MiB", FLabel.c_str(), static_cast<long long>(value));
    }

    void End(int Result, int Percent)
    {
        if (Result == 0)
            Update(Percent);
        if (FShown && FLast >= 0)
            std::fputc('\n', stderr);
    }

private:
    bool FShown;
    std::string FLabel;
    TStream& FSource;
    bool FSized;
    int64_t FLast = -1;
};

// Runs Run() with a pump hook that shows Codec's progress and passes a
// signal on to the run as FCancel.
template <class Codec, class Run>
int RunPumped(Codec& codec, Progress& shown, Run run)
{
    SetMessagePump([&] {
        if (gInterrupted)
            codec.FCancel = true;
        shown.Update(codec.GetProgress());
    });
    PumpGuard guard;
    const int result = run();
    shown.End(result, codec.GetProgress());
    return result;
}

// Level 0: Source's bytes as they are, in pieces, checking for a signal
// between them; the codec's own copy runs to the end unstopped.
int CopyInPieces(TStream& Source, TStream& Dest, Progress& shown)
{
    const int64_t size = dynamic_cast<TPipeStream*>(&Source) ? -1 : Source.Size();
    std::vector<char> piece(size_t(1) << 20);
    int64_t copied = 0;
    for (;;) {
        if (gInterrupted)
            return ZCancelled;
        const int32_t n = Source.Read(piece.data(), int32_t(piece.size()));
        if (n < 0)
            throw EReadError("Stream read error");
        if (n == 0)
            break;
        Dest.WriteBuffer(piece.data(), n);
        copied += n;
        shown.Update(size > 0 ? int(std::min<int64_t>(copied * 100 / size, 100)) : 0);
    }
    shown.End(0, 100);
    return 0;
}

template <class Decompressor, class Compressor>
int Convert(const Conversion& Task, Decompressor& restorer, Compressor& compressor, TStream& source,
            TStream& dest)
{
    Progress shown(Task, source);
    if (Task.Given.Job != Action::Compress)
        return RunPumped(restorer, shown,
                         [&] { return restorer.Decompress(&source, &dest, TZFormat::Detect); });
    if (Task.Given.Level == 0)
        return CopyInPieces(source, dest, shown);
    return RunPumped(compressor, shown,
                     [&] { return compressor.Compress(&source, &dest, Task.Given.Level, Task.Format); });
}

}  // namespace

void InstallSignals()
{
    gMainThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read that waits on a pipe ends
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

TStream* OpenDiscard()
{
    const int handle = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (handle < 0)
        throw EFCreateError("/dev/null");
    return new TPipeStream(handle, "/dev/null");
}

TStream* OpenStandardInput()
{
    const int handle = ::dup(STDIN_FILENO);
    if (handle < 0)
        throw EFOpenError("standard input");
    if (::lseek(handle, 0, SEEK_CUR) == 0) {
        struct stat status;
        if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode))
            return new TFileStream(handle, "standard input");
    }
    return new TPipeStream(handle, "standard input");
}

TStream* OpenStandardOutput()
{
    const int handle = ::dup(STDOUT_FILENO);
    if (handle < 0)
        throw EFCreateError("standard output");
    return new TPipeStream(handle, "standard output");
}

int Convert(const Conversion& Task, TStream& Source, TStream& Dest)
{
    if (Task.Given.Threads == 1) {
        TZLibDecompressionStream restorer;
        TZLibCompressionStream compressor;
        return Convert(Task, restorer, compressor, Source, Dest);
    }
    TZLibThreadedDecompressionStream restorer;
    TZLibThreadedCompressionStream compressor(Task.Given.Threads);
    return Convert(Task, restorer, compressor, Source, Dest);
}

std::string ResultText(int Result)
{
    switch (Result) {
    case ZCancelled: return "interrupted";
    case Z_DATA_ERROR: return "not a zlib stream or gzip file, or a damaged one";
    case Z_BUF_ERROR: return "the compressed data are cut short";
    default: return zError(Result);
    }
}

}  // namespace tzcompress
