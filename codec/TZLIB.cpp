#include "TZLIB.h"

#include "GzipFraming.h"
#include "RunProtocol.h"
#include "StreamEnds.h"
#include "Trailing.h"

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

// Points the record at the staging buffers, with no input in them, for
// zlib's initialisation.
z_stream* Staged(z_stream* Z, uint8_t* In, uint8_t* Out)
{
    Z->avail_in = 0;
    Z->avail_out = ZBufferSize;
    Z->next_in = In;
    Z->next_out = Out;
    return Z;
}

}  // namespace

// ------------------------------------------------------------ TZLibBase

TZLibBase::TZLibBase() : FZStream(new z_stream{})
{
    FZStream->zalloc = nullptr;
    FZStream->zfree = nullptr;
    FZStream->opaque = nullptr;
}

TZLibBase::~TZLibBase()
{
    tztrail::Forget(this);
}

int TZLibBase::GetProgress()
{
#if ULONG_MAX < UINT64_MAX
    return tzrun::Percent(FConsumed, FSourceSize);
#else
    return tzrun::Percent(uint64_t(FZStream->total_in), FSourceSize);
#endif
}

const char* TZLibBase::GetVersion()
{
    return zlibVersion();
}

int TZLibBase::FillInput(TStream* Source, z_stream* Z)
{
    if (Z->avail_in == 0) {
        Z->next_in = FInBuffer;
        Z->avail_in = uInt(tzrun::ReadUpTo(Source, FInBuffer, ZBufferSize));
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
    // reallocating on every 1 KiB write.
    int64_t size = Dest->Size();
    int64_t past = size % ZGrowDelta;
    if (past != 0)
        Dest->SetSize(size + ZGrowDelta - past);
}

bool TZLibBase::CanStart(const TStream* Source, const TStream* Dest) const
{
    return !tzrun::Refused(Source, Dest, FRunning);
}

int TZLibBase::RunSteps(TStream* Source, TStream* Dest, const std::atomic<bool>& Cancel, ZStep Step, ZEnd End)
{
    return tzrun::Conclude(RunStepsThrough(Source, Dest, Cancel, Step, End, nullptr, nullptr), Source, Dest);
}

int TZLibBase::RunStepsThrough(TStream* Source, TStream* Dest, const std::atomic<bool>& Cancel, ZStep Step,
                               ZEnd End, ZNext Next, void* Context)
{
    z_stream* Z = FZStream.get();
    ZState state(Z, End);
    int err = Z_OK;
    // The flag only asks the run to stop; it guards no other data.
    auto cancelled = [&Cancel] { return Cancel.load(std::memory_order_relaxed); };
    // Dest's length is counted here in 64 bits: zlib's total_out is a uLong,
    // which has 32 bits on Windows and would cut an output past 4 GiB.
    int64_t made = 0;
    // A pipe takes only what is written. Asked once: the type test would
    // cost a few percent of the run if made at every step.
    const bool sizedAhead = tzends::Seekable(Dest);
    auto step = [&](int Flush) {
#if ULONG_MAX < UINT64_MAX
        const uInt before = Z->avail_in;
        const int stepped = Step(Z, Flush);
        FConsumed += before - Z->avail_in;
        return stepped;
#else
        return Step(Z, Flush);
#endif
    };
#if ULONG_MAX < UINT64_MAX
    FConsumed = 0;
#endif

    // Full output buffers are flushed here; the partly filled last one is
    // left to the finish loop, whose every round flushes. Only a write moves
    // Dest's size, so it is sized ahead after writes, not after every step.
    while (!cancelled() && FillInput(Source, Z) != 0) {
        PumpMessages();
        err = step(Z_NO_FLUSH);
        if (Z->avail_out == 0) {
            made += FlushOutput(Dest, Z);
            if (sizedAhead)
                SizeAhead(Dest);
        }
        if (err == Z_STREAM_END && Next)
            err = Next(*this, Source, Context);
        if (err != Z_OK)
            break;
    }
    while (!cancelled()) {
        PumpMessages();
        // Once the data has ended, only its output is left to write: a
        // second look for a next member would take the bytes after those
        // that ended the data.
        const bool over = err == Z_STREAM_END;
        if (!over)
            err = step(Z_FINISH);
        const int flushed = FlushOutput(Dest, Z);
        made += flushed;
        if (!over && err == Z_STREAM_END && Next)
            err = Next(*this, Source, Context);
        if (over || flushed == 0 || err != Z_OK)
            break;
    }
    state.End();

    tzends::Resize(Dest, made);
    return cancelled() ? ZCancelled : err == Z_STREAM_END ? Z_OK : err;
}

// ------------------------------------------------ TZLibCompressionStream

TZLibCompressionStream::~TZLibCompressionStream() = default;

int TZLibCompressionStream::Compress(TStream* Source, TStream* Dest, int Level)
{
    return Compress(Source, Dest, Level, TZFormat::Zlib);
}

int TZLibCompressionStream::Compress(TStream* Source, TStream* Dest, int Level, TZFormat Format)
{
    if ((Format != TZFormat::Zlib && Format != TZFormat::Gzip) || !CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    // deflateInit's own parameters, with gzip's window bits for gzip.
    const int windowBits = Format == TZFormat::Gzip ? tzgzip::GzipWindowBits : tzgzip::ZlibWindowBits;
    return tzrun::Compress(Source, Dest, Level, FCancel, [&](int Clamped) {
        FSourceSize = tzrun::SourceSize(Source);
        int err = deflateInit2(Staged(FZStream.get(), FInBuffer, FOutBuffer), Clamped, Z_DEFLATED, windowBits,
                               8, Z_DEFAULT_STRATEGY);
        // zlib's gzip header names the system it was built for; the header
        // is Unix's on every system, as the threaded compressor's is.
        gz_header header{};
        header.os = tzgzip::UnixSystem;
        if (err == Z_OK && Format == TZFormat::Gzip && deflateSetHeader(FZStream.get(), &header) != Z_OK) {
            deflateEnd(FZStream.get());
            return Z_STREAM_ERROR;
        }
        return err != Z_OK ? err : RunSteps(Source, Dest, FCancel, deflate, deflateEnd);
    });
}

// ---------------------------------------------- TZLibDecompressionStream

TZLibDecompressionStream::~TZLibDecompressionStream() = default;

namespace {

// The bytes after the data of a run that ended with Result: those that a
// look for a next member took (Probed), those that zlib left of the staged
// input, and the rest of Source. A cancel while they are read fails the
// run.
int Trailed(int Result, TStream* Source, const z_stream& Z, const uint8_t* Probed, size_t ProbedCount,
            const std::atomic<bool>& Cancel, TZTrailing& Trailing)
{
    if (Result != Z_OK)
        return Result;
    tztrail::Add(Trailing, Probed, ProbedCount);
    tztrail::Add(Trailing, Z.next_in, Z.avail_in);
    return tztrail::AddRest(Source, Trailing, Cancel) ? Z_OK : ZCancelled;
}

}  // namespace

TZTrailing TZLibDecompressionStream::GetTrailing() const
{
    return tztrail::Kept(this);
}

int TZLibDecompressionStream::Decompress(TStream* Source, TStream* Dest)
{
    if (!CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    tztrail::Forget(this);
    tzrun::Start(Source, Dest, FCancel);
    FSourceSize = tzrun::SourceSize(Source);
    const int err = inflateInit(Staged(FZStream.get(), FInBuffer, FOutBuffer));
    if (err != Z_OK)
        return err;
    const int ran = RunStepsThrough(Source, Dest, FCancel, inflate, inflateEnd, nullptr, nullptr);
    TZTrailing trailing;
    const int result = Trailed(ran, Source, *FZStream, nullptr, 0, FCancel, trailing);
    tztrail::Keep(this, result == Z_OK ? trailing : TZTrailing{});
    return tzrun::Conclude(result, Source, Dest);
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
        members.Probed = 0;
        return tzgzip::NextMember(Z, [&](uint8_t& Byte) {
            if (Codec.FillInput(Source, Z) == 0)
                return false;
            Byte = *Z->next_in++;
            --Z->avail_in;
            members.Probe[members.Probed++] = Byte;
            return true;
        });
    }

    z_stream* Z = nullptr;
    // The bytes that the last look for a next member took: after the data
    // where none followed.
    uint8_t Probe[2] = {0, 0};
    size_t Probed = 0;
};

}  // namespace

int TZLibDecompressionStream::Decompress(TStream* Source, TStream* Dest, TZFormat Format)
{
    if (Format == TZFormat::Zlib)
        return Decompress(Source, Dest);
    if (!tzgzip::KnownFormat(Format) || !CanStart(Source, Dest))
        return Z_STREAM_ERROR;
    TRunning running(*this);
    tztrail::Forget(this);
    tzrun::Start(Source, Dest, FCancel);
    FSourceSize = tzrun::SourceSize(Source);
    Members members;
    members.Z = Staged(FZStream.get(), FInBuffer, FOutBuffer);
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
    // The bytes of the last look for a member are known once the run is over.
    const int ran = RunStepsThrough(Source, Dest, FCancel, inflate, inflateEnd, Members::Next, &members);
    TZTrailing trailing;
    const int result = Trailed(ran, Source, *members.Z, members.Probe, members.Probed, FCancel, trailing);
    tztrail::Keep(this, result == Z_OK ? trailing : TZTrailing{});
    return tzrun::Conclude(result, Source, Dest);
}
