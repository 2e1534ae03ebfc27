// The threaded decompressor's decoding engines, which its worker runs over
// the source that the channel brings: one libdeflate call over a whole
// source, ISA-L's inflate over a whole or streamed one, and zlib's
// streaming inflate, whose verdict is the run's. Each engine but zlib's
// hands its output over for the calling thread's check to confirm (an
// Outcome); zlib's gives the run's result. Internal to the codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "PieceChannel.h"
#include "ZlibFraming.h"

namespace tzdecode {

// Whether libdeflate and ISA-L's inflate are built in (GetEngines() names
// the engines).
extern const bool LibDeflateBuiltIn;
extern const bool IsalBuiltIn;
const char* EngineVersions();

// How an engine that zlib's verdicts must confirm ended.
enum class Outcome {
    Accepted,  // the calling thread's checks let its output stand
    Refused,   // zlib's inflate decodes the stream from its start and decides
    TooLarge,  // libdeflate's buffer is too small for the output
    Stopped,
};

// The worker's reading of the source: where it stands in the channel's
// oldest piece, and the bytes taken in all (the run's progress).
class WorkerSource {
public:
    WorkerSource(PieceChannel& Channel, std::atomic<int64_t>& Consumed)
        : FChannel(Channel), FConsumed(Consumed)
    {}

    // Points Z (next_in, avail_in) at the next stretch of source; false when
    // the source is used up (or on a stop).
    template <class State>
    bool Next(State& Z)
    {
        uint8_t* data;
        size_t size;
        if (!FChannel.NextInput(FOffset, data, size))
            return false;
        Z.next_in = data;
        Z.avail_in = decltype(Z.avail_in)(size);
        return true;
    }
    template <class State>
    bool TakeByte(State& Z, uint8_t& Byte)
    {
        if (Z.avail_in == 0 && !Next(Z))
            return false;
        Byte = *Z.next_in++;
        --Z.avail_in;
        Took(1);
        return true;
    }
    void Took(size_t Count)
    {
        FOffset += Count;
        FConsumed += int64_t(Count);
    }
    int64_t Consumed() const { return FConsumed.load(); }
    void SetConsumed(size_t Count) { FConsumed = int64_t(Count); }
    void Rewind()
    {
        FOffset = 0;
        FConsumed = 0;
    }
    bool Stopping() const { return FChannel.Stopping(); }

private:
    PieceChannel& FChannel;
    std::atomic<int64_t>& FConsumed;
    size_t FOffset = 0;
};

// What the engines of one run share.
struct EngineRun {
    EngineRun(PieceChannel& Channel, std::atomic<int64_t>& Consumed, TMemoryBlock& WholeOut, bool IntoBlock)
        : Channel(Channel), Source(Channel, Consumed), WholeOut(WholeOut), IntoBlock(IntoBlock)
    {}

    // Hands over a whole output (or the end of the pieces before it) and
    // waits for the calling thread's check.
    Outcome Offer(Piece P)
    {
        bool accepted = false;
        if (!Channel.PushOutput(std::move(P)) || !Channel.AwaitVerdict(accepted))
            return Outcome::Stopped;
        return accepted ? Outcome::Accepted : Outcome::Refused;
    }

    PieceChannel& Channel;
    WorkerSource Source;
    // The object's reusable output buffer, which Dest takes as it is where
    // IntoBlock (Dest is a plain memory stream).
    TMemoryBlock& WholeOut;
    const bool IntoBlock;
    bool WholeOutUsed = false;
};

// One libdeflate call over the whole source, for an output of at most
// MostOutput bytes; TooLarge where libdeflate is not built in. Gzip: the
// source is a gzip file of one member (see DecodeWithIsal).
Outcome DecodeWithLibDeflate(EngineRun& Run, const Piece& Whole, int64_t MostOutput, bool Gzip = false);

// ISA-L's inflate over the source from its start, whole or streamed, in
// steps of at most OutStep bytes of output, into WholeOut grown in place
// where Dest takes it as it is, else in pieces that the calling thread
// writes as they come. Header is zlib's result for a zlib header that zlib
// refuses. Gzip: the source is a gzip file of one member, whose header
// and trailer are read by zlib's rules; anything else is Refused. Refused
// where ISA-L is not built in.
Outcome DecodeWithIsal(EngineRun& Run, int& Header, bool Gzip = false);

// zlib's inflate state, ended on every way out.
class ZlibEngine {
public:
    // Raw deflate data: the run reads the zlib header and trailer itself,
    // and the calling thread computes the Adler-32 of the output, which
    // takes that part of the work off the worker, whose decoding sets the
    // pace of the run.
    ZlibEngine();
    ~ZlibEngine();
    ZlibEngine(const ZlibEngine&) = delete;
    ZlibEngine& operator=(const ZlibEngine&) = delete;

    // Reads the zlib header: Z_OK, or zlib's result for the stream.
    int Begin(EngineRun& Run);
    // Decodes the start of the whole source after the header into Out and
    // extrapolates the output from it. True when the output looks small
    // enough for one whole-buffer call; false when the decoding should go
    // on as it began (also when the probe reached the end of the stream or
    // an error).
    bool OutputFitsWhole(EngineRun& Run, const Piece& Whole, Piece& Out);
    // Streaming inflate from where the stream stands, Out holding what it
    // has made so far; the run's result.
    int Stream(EngineRun& Run, Piece Out);
    // Streaming inflate of the gzip members of the source from its start,
    // zlib reading their framing and checking their CRC-32 and length:
    // the run's result.
    int StreamGzip(EngineRun& Run);

private:
    int Inflate(EngineRun& Run, Piece Out, bool Members);
    // At the end of a member: true where another follows; else Result is
    // the run's.
    bool NextMember(EngineRun& Run, int& Result);

    z_stream FZ{};
    int FInit;
};

}  // namespace tzdecode
