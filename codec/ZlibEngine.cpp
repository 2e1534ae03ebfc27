// zlib's streaming inflate: the fallback that decodes every stream the
// other engines refuse, from its start, so that the run's verdict is zlib's.
#include <algorithm>

#include "DecodeEngines.h"
#include "GzipFraming.h"

namespace tzdecode {
namespace {

// The source that a probe of a whole source decodes.
constexpr int64_t ProbeInput = 64 << 10;

}  // namespace

ZlibEngine::ZlibEngine() : FInit(inflateInit2(&FZ, -MAX_WBITS)) {}

ZlibEngine::~ZlibEngine()
{
    if (FInit == Z_OK)
        inflateEnd(&FZ);
}

int ZlibEngine::Begin(EngineRun& Run)
{
    return ReadZlibHeader(Run.Source, FZ, FInit);
}

bool ZlibEngine::OutputFitsWhole(EngineRun& Run, const Piece& Whole, Piece& Out)
{
    FZ.avail_in = std::min(FZ.avail_in, uInt(ProbeInput));
    FZ.next_out = Out.Data;
    FZ.avail_out = uInt(Out.Capacity);
    const int err = inflate(&FZ, Z_NO_FLUSH);
    Out.Size = size_t(FZ.next_out - Out.Data);
    Run.Source.Took(size_t(FZ.total_in));
    if (err != Z_OK || FZ.total_in == 0)
        return false;
    const double expected = double(FZ.total_out) * double(Whole.Size) / double(FZ.total_in);
    return expected <= double(ZThreadedWholeLimit) * 0.75;
}

int ZlibEngine::Stream(EngineRun& Run, Piece Out)
{
    return Inflate(Run, std::move(Out), false);
}

int ZlibEngine::StreamGzip(EngineRun& Run)
{
    if (FInit != Z_OK)
        return FInit;
    const int reset = inflateReset2(&FZ, tzgzip::GzipWindowBits);
    return reset == Z_OK ? Inflate(Run, Run.Channel.NewOutput(), true) : reset;
}

bool ZlibEngine::NextMember(EngineRun& Run, int& Result)
{
    const int64_t taken = Run.Source.Consumed();
    const int next = tzgzip::NextMember(&FZ, [&](uint8_t& Byte) { return Run.Source.TakeByte(FZ, Byte); });
    // The bytes that ended the file are no part of it.
    if (next == Z_STREAM_END)
        Run.Source.SetConsumed(size_t(taken));
    const bool stopping = Run.Source.Stopping();
    Result = stopping ? Stopped : next == Z_STREAM_END ? Z_OK : next;
    return next == Z_OK && !stopping;
}

int ZlibEngine::Inflate(EngineRun& Run, Piece Out, bool Members)
{
    if (FInit != Z_OK)
        return FInit;
    // zlib checks a gzip member's CRC-32 itself.
    Out.Summed = Members;
    bool inputEnded = false;
    for (;;) {
        if (FZ.avail_in == 0 && !inputEnded)
            inputEnded = !Run.Source.Next(FZ);
        if (Run.Source.Stopping())
            return Stopped;
        if (Out.Size == Out.Capacity) {
            if (!Run.Channel.PushOutput(std::move(Out)))
                return Stopped;
            Out = Run.Channel.NewOutput();
            Out.Summed = Members;
        }
        FZ.next_out = Out.Data + Out.Size;
        FZ.avail_out = uInt(std::min<size_t>(Out.Capacity - Out.Size, size_t(OutStep)));
        const uLong before = FZ.total_in;
        int err = inflate(&FZ, Z_NO_FLUSH);
        Out.Size = size_t(FZ.next_out - Out.Data);
        Run.Source.Took(size_t(FZ.total_in - before));
        if (err == Z_STREAM_END && Members) {
            int result;
            if (NextMember(Run, result))
                continue;  // into the same output
            if (result == Z_OK && Out.Size > 0 && !Run.Channel.PushOutput(std::move(Out)))
                return Stopped;
            return result;
        }
        if (err == Z_STREAM_END) {
            if (Out.Size > 0 && !Run.Channel.PushOutput(std::move(Out)))
                return Stopped;
            uint32_t trailer = 0;
            const int read = ReadZlibTrailer(Run.Source, FZ, trailer);
            if (read == Z_OK)
                Run.Channel.SetTrailer(trailer);
            return read;
        }
        // No progress with the source used up: the stream is cut short.
        if (err == Z_BUF_ERROR && inputEnded && FZ.avail_in == 0 && FZ.avail_out != 0)
            return Z_BUF_ERROR;
        if (err != Z_OK && err != Z_BUF_ERROR)
            return err;
    }
}

}  // namespace tzdecode
