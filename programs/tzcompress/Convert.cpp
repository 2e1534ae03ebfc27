#include "Convert.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace tzcompress {

volatile std::sig_atomic_t gInterrupted = 0;

namespace {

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
        : FShown(!Task.Given.Quiet && IsTerminal(StandardStream::Error)), FLabel(Task.Label), FSource(Source),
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
    if (Task.Given.Job != Action::Compress) {
        const int result =
            RunPumped(restorer, shown, [&] { return restorer.Decompress(&source, &dest, TZFormat::Detect); });
        if (Task.Trailing)
            *Task.Trailing = restorer.GetTrailing();
        return result;
    }
    if (Task.Given.Level == 0)
        return CopyInPieces(source, dest, shown);
    return RunPumped(compressor, shown,
                     [&] { return compressor.Compress(&source, &dest, Task.Given.Level, Task.Format); });
}

}  // namespace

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
