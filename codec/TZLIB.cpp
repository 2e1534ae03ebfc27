#include "TZLIB.h"

#include <algorithm>

#include "StreamEnds.h"
#include "GzipFraming.h"

namespace {

// Ends zlib's state when a run leaves early (an exception from a stream or
// from the pump); the normal way out ends it explicitly.
class ZState {
public:
    ZState(z_stream* Z, int (*End)(z_streamp)) : FZ(Z), FEnd(End) {}
    ~ZState()
    {
        if (FZ)
            FEnd(FZ);
    }
    ZState(const ZState&) = delete;
    ZState& operator=(const ZState&) = delete;

    void End()
    {
        FEnd(FZ);
        FZ = nullptr;
    }

private:
    z_stream* FZ;
    int (*FEnd)(z_streamp);
};

int ClampLevel(int Level)
{
    // Negative levels mean "fast", not zlib's default level.
    return Level > 9 ? 9 : Level < 0 ? 1 : Level;
}

}  // namespace

// ------------------------------------------------------------ TZLibBase

TZLibBase::TZLibBase() : FZStream(new z_stream{})
{
    FZStream->zalloc = nullptr;
    FZStream->zfree = nullptr;
    FZStream->opaque = nullptr;
}

TZLibBase::~TZLibBase() = default;

int TZLibBase::GetProgress()
{
    if (FSourceSize < 0)
        return 0;  // a size that cannot be known
    if (FSourceSize == 0)
        return 100;
    uint64_t size = uint64_t(FSourceSize);
    uint64_t consumed = FZStream->total_in;
    // Up to 10,000,000 bytes the product cannot overflow and is exact; above,
    // dividing the size first keeps it from overflowing at any size.
    uint64_t percent = size <= 10000000 ? consumed * 100 / size : consumed / (size / 100);
    return int(std::min<uint64_t>(percent, 100));
}

const char* TZLibBase::GetVersion()
{
    return zlibVersion();
}

int TZLibBase::FillInput(TStream* Source, z_stream* Z)
{
    if (Z->avail_in == 0) {
        Z->next_in = FInBuffer;
        // A negative count is a failure, not the end of the data, which
        // would pass a cut-short input off as whole. A count above what was
        // asked must not send zlib past the buffer.
        int32_t got = Source->Read(FInBuffer, ZBufferSize);
        if (got < 0)
            throw EReadError("Stream read error");
        Z->avail_in = uInt(std::min<int32_t>(got, ZBufferSize));
    }
    return int(Z->avail_in);
}

int TZLibBase::FlushOutput(TStream* Dest, z_stream* Z)
{
    int pending = ZBufferSize - int(Z->avail_out);
    if (pending != 0) {
        // A stream that stores less than it is given would lose output.
        Dest->WriteBuffer(FOutBuffer, pending);
        Z->next_out = FOutBuffer;
        Z->avail_out = ZBufferSize;
    }
    return pending;
}

void TZLibBase::PumpMessages()
{
    ProcessMessages();
}

void TZLibBase::SizeAhead(TStream* Dest)
{
    // Sizing Dest a growth step ahead of the data keeps a memory stream from
    // reallocating on every 1 KiB write; a pipe takes only what is written.
    if (!tzends::Seekable(Dest))
        return;
    int64_t size = Dest->Size();
    int64_t past = size % ZGrowDelta;
    if (past != 0)
        Dest->SetSize(size + ZGrowDelta - past);
}

bool TZLibBase::CanStart(const TStream* Source, const TStream* Dest) const
{
    // The same stream for both would be emptied as the destination before
    // it is read; a second call on a running object would reinitialise the
    // zlib record under the run in progress.
    return Source != nullptr && Dest != nullptr && Source != Dest && !FRunning;
}

z_stream* TZLibBase::PrepareRun(TStream* Source, std::atomic<bool>& Cancel)
{
    z_stream* Z = FZStream.get();
    Z->avail_in = 0;
    Z->avail_out = ZBufferSize;
    Z->next_in = FInBuffer;
    Z->next_out = FOutBuffer;
    Cancel.store(false, std::memory_order_relaxed);
    FSourceSize = tzends::SourceSize(Source);
    return Z;
}

int TZLibBase::RunSteps(TStream* Source, TStream* Dest, const std::atomic<bool>& Cancel, ZStep Step, ZEnd End)
{
    return RunStepsThrough(Source, Dest, Cancel, Step, End, nullptr, nullptr);
}

int TZLibBase::RunStepsThrough(TStream* Source, TStream* Dest, const std::atomic<bool>& Cancel, ZStep Step,
                               ZEnd End, ZNext Next, void* Context)
{
    z_stream* Z = FZStream.get();
    ZState state(Z, End);
    int err = Z_OK;
    // The flag only asks the run to stop; it guards no other data.
    auto cancelled = [&Cancel] { return Cancel.load(std::memory_order_relaxed); };

    // Full output buffers are flushed here; the partly filled last one is
    // left to the finish loop, whose every round flushes. Only a write moves
    // Dest's size, so it is sized ahead after writes, not after every step.
    while (!cancelled() && FillInput(Source, Z) != 0) {
        PumpMessages();
        err = Step(Z, Z_NO_FLUSH);
        if (Z->avail_out == 0) {
            FlushOutput(Dest, Z);
            SizeAhead(Dest);
        }
        if (err == Z_STREAM_END && Next)
            err = Next(*this, Source, Context);
        if (err != Z_OK)
            break;
    }
    while (!cancelled()) {
        PumpMessages();
        err = Step(Z, Z_FINISH);
        const bool flushed = FlushOutput(Dest, Z) != 0;
        if (err == Z_STREAM_END && Next)
            err = Next(*this, Source, Context);
        if (!flushed || err != Z_OK)
            break;
    }
    state.End();

    tzends::Resize(Dest, int64_t(Z->total_out));
    int result = cancelled() ? ZCancelled : err == Z_STREAM_END ? Z_OK : err;
    if (result != Z_OK)
        tzends::Resize(Dest, 0);
    else
        tzends::Rewind(Dest);
    tzends::Rewind(Source);
    return result;
}

// ------------------------------------------------ TZLibCompressionStream

int TZLibCompressionStream::Compress(TStream* Source, TStream* Dest, int Level)
{
    if (!CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    tzends::Resize(Dest, 0);
    if (Level == 0) {
        tzends::CopyWhole(Source, Dest);
        tzends::Rewind(Source);
        tzends::Rewind(Dest);
        return Z_OK;
    }
    Level = ClampLevel(Level);
    tzends::Rewind(Source);

    z_stream* Z = PrepareRun(Source, FCancel);
    int err = deflateInit(Z, Level);
    if (err != Z_OK)
        return err;
    return RunSteps(Source, Dest, FCancel, deflate, deflateEnd);
}

int TZLibCompressionStream::Compress(TStream* Source, TStream* Dest, int Level, TZFormat Format)
{
    if (Format != TZFormat::Zlib && Format != TZFormat::Gzip)
        return Z_STREAM_ERROR;
    if (Format == TZFormat::Zlib || Level == 0)
        return Compress(Source, Dest, Level);
    if (!CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    tzends::Resize(Dest, 0);
    tzends::Rewind(Source);
    z_stream* Z = PrepareRun(Source, FCancel);
    int err = deflateInit2(Z, ClampLevel(Level), Z_DEFLATED, tzgzip::GzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (err != Z_OK)
        return err;
    return RunSteps(Source, Dest, FCancel, deflate, deflateEnd);
}

// ---------------------------------------------- TZLibDecompressionStream

int TZLibDecompressionStream::Decompress(TStream* Source, TStream* Dest)
{
    if (!CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    tzends::Rewind(Source);
    tzends::Resize(Dest, 0);
    z_stream* Z = PrepareRun(Source, FCancel);
    int err = inflateInit(Z);
    if (err != Z_OK)
        return err;
    return RunSteps(Source, Dest, FCancel, inflate, inflateEnd);
}

namespace {

// A gzip run's members: zlib's inflate reads the header of each (also, for
// TZFormat::Detect, whether the first is gzip at all), this finds the next.
struct Members {
    gz_header Head{};

    static int Next(TZLibBase& Codec, TStream* Source, void* Context)
    {
        auto& members = *static_cast<Members*>(Context);
        if (members.Head.done == -1)  // a zlib stream, detected: it ends the data
            return Z_STREAM_END;
        z_stream* Z = members.Z;
        return tzgzip::NextMember(Z, [&](uint8_t& Byte) {
            if (Codec.FillInput(Source, Z) == 0)
                return false;
            Byte = *Z->next_in++;
            --Z->avail_in;
            return true;
        });
    }

    z_stream* Z = nullptr;
};

}  // namespace

int TZLibDecompressionStream::Decompress(TStream* Source, TStream* Dest, TZFormat Format)
{
    if (Format == TZFormat::Zlib)
        return Decompress(Source, Dest);
    if (!tzgzip::KnownFormat(Format) || !CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    tzends::Rewind(Source);
    tzends::Resize(Dest, 0);
    Members members;
    members.Z = PrepareRun(Source, FCancel);
    int err =
        inflateInit2(members.Z, Format == TZFormat::Gzip ? tzgzip::GzipWindowBits : tzgzip::DetectWindowBits);
    if (err != Z_OK)
        return err;
    // Only read, never stored: the name, comment and extra field are
    // skipped, not kept.
    err = inflateGetHeader(members.Z, &members.Head);
    if (err != Z_OK) {
        inflateEnd(members.Z);
        return err;
    }
    return RunStepsThrough(Source, Dest, FCancel, inflate, inflateEnd, Members::Next, &members);
}
