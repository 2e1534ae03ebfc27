// The background decompressor. A zlib stream cannot be cut into pieces that
// decode apart, so one worker decodes while the calling thread reads the
// source, writes the output and pumps.
//
// A source of up to ZThreadedWholeLimit bytes is read whole first. A small
// one goes to libdeflate, which decodes it in one call, much faster than
// zlib's inflate; the call cannot stop halfway, so it is kept to sources
// whose call ends soon. A larger one, and a source too large to read whole,
// goes to ISA-L's inflate, nearly as fast, which decodes in steps that see
// a stop, straight into the block that becomes Dest's memory (or in pieces
// written to Dest). Without ISA-L, libdeflate takes whole sources whose
// output fits ZThreadedWholeLimit, and zlib's streaming inflate the rest.
// zlib's verdict is the run's: every stream that libdeflate or ISA-L
// refuses goes to zlib's inflate from its start, for their error codes do
// not tell a damaged stream from a cut-short one or one that needs a
// dictionary. Both also read a few kinds of damaged stream that zlib
// refuses; a check of the stream's structure, which the calling thread
// walks in steps between pump calls while they decode (over the whole
// source, or over the pieces of a streamed one as it reads them), sends
// those to zlib too, and the run checks the zlib header and the Adler-32
// itself.
#include <libdeflate.h>
#ifdef TZLIB_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdlib>
#include <cstring>

#include <deque>
#include <memory>
#include <new>
#include <typeinfo>

#include "DeflateCheck.h"
#include "TZLIB.h"
#include "ThreadedRun.h"

namespace {

using namespace tzthreaded;

// Source read per step: small enough that a read stays well inside the
// pump's millisecond also where the data has left the caches (after a run
// has written its output, say), which is when a memory stream is slowest.
constexpr int64_t InPiece = 256 << 10;
constexpr size_t QueueDepth = 8;  // pieces of source waiting
// Output is handed over in large pieces: with 1 MiB pieces going to the
// pump thread and back, the worker's inflate ran measurably slower than
// the same inflate alone (the pieces' cache lines travelling between the
// two cores, most likely). Each inflate call still makes at most OutStep,
// so that a stop is seen soon.
constexpr int64_t OutPiece = 4 << 20;
constexpr int64_t OutStep = 1 << 20;
constexpr size_t OutQueueDepth = 4;  // pieces of output waiting, and spares kept

// A whole source above this size is first decoded a little with zlib, to
// judge whether its output fits in one whole-buffer call.
constexpr int64_t ProbeAbove = 4 << 20;
#ifdef TZLIB_HAVE_ISAL
constexpr bool HaveIsal = true;
#else
constexpr bool HaveIsal = false;
#endif
// Where ISA-L is there, whole sources above this size go to it rather than
// to libdeflate's call, which would keep a cancel waiting for its end; so
// do outputs above the second, which a call of that size still makes
// within a few milliseconds.
constexpr int64_t LibDeflateMost = 1 << 20;
constexpr int64_t LibDeflateMostOutput = 8 << 20;
constexpr int64_t ProbeInput = 64 << 10;

// The most that one byte of deflate data can expand to (258 bytes in a
// 2-bit code, plus the end of the block).
constexpr int64_t MostExpansion = 1032;

// The Huffman codes the calling thread walks between two pump calls in its
// check of a whole source (DeflateCheck.h): few enough that a step takes a
// small part of the pump's millisecond, enough that the steps cost little
// besides the walk.
constexpr size_t CheckStep = 16 << 10;

// Whole sources and outputs of this size and more go to the object's
// reusable buffers.
constexpr int64_t ReuseFrom = 1 << 20;

constexpr int Stopped = ZCancelled;  // a decode given up because the run ends

// Which decoders a run may use. Auto is the rule above. The others are a
// test and benchmark hook, the environment variable TZLIB_THREADED_ENGINE
// read at the start of each run: "noisal" runs as a build without ISA-L
// does, "isal" sends every stream to ISA-L (where it is built in), "zlib"
// every stream to zlib, so that the tests judge each decoder's verdicts on
// small streams too.
enum class Engines { Auto, NoIsal, Isal, Zlib };

Engines ChosenEngines()
{
    const char* chosen = std::getenv("TZLIB_THREADED_ENGINE");
    if (!HaveIsal || (chosen && std::strcmp(chosen, "noisal") == 0))
        return chosen && std::strcmp(chosen, "zlib") == 0 ? Engines::Zlib : Engines::NoIsal;
    if (chosen && std::strcmp(chosen, "zlib") == 0)
        return Engines::Zlib;
    if (chosen && std::strcmp(chosen, "isal") == 0)
        return Engines::Isal;
    return Engines::Auto;
}

// How a decoder that zlib's verdicts must confirm ended.
enum class Outcome {
    Accepted,  // the calling thread's checks let its output stand
    Refused,   // zlib's inflate decodes the stream from its start and decides
    TooLarge,  // libdeflate's buffer is too small for the output
    Stopped,
};

// Bytes in memory of their own (an uninitialised heap block) or in one of
// the object's reusable buffers.
struct Piece {
    uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Capacity = 0;
    // Not 0: the output of a whole source (or, without Data, the end of the
    // pieces before it) from a decoder that took this many bytes of it; it
    // stands only once the check agrees.
    size_t WholeTaken = 0;
    // Its Adler-32 has been checked by the worker.
    bool Summed = false;
    std::unique_ptr<uint8_t[]> Owned;

    // A piece with no Data when memory is short.
    static Piece Make(size_t Capacity)
    {
        Piece p;
        p.Owned.reset(new (std::nothrow) uint8_t[Capacity ? Capacity : 1]);
        p.Data = p.Owned.get();
        p.Capacity = p.Data ? Capacity : 0;
        return p;
    }
    // A large piece in Block, a small one of its own.
    static Piece In(TMemoryBlock& Block, size_t Capacity)
    {
        if (Capacity < size_t(ReuseFrom))
            return Make(Capacity);
        Piece p;
        if (Block.Reserve(Capacity)) {
            p.Data = Block.Data();
            p.Capacity = Capacity;
        }
        return p;
    }
    explicit operator bool() const { return Data != nullptr; }
};

// zlib's inflate state, ended on every way out.
class Inflater {
public:
    // Raw deflate data: the run reads the zlib header and trailer itself,
    // and the calling thread computes the Adler-32 of the output, which
    // takes that part of the work off the worker, whose decoding sets the
    // pace of the run.
    Inflater() { FInit = inflateInit2(&Z, -MAX_WBITS); }
    ~Inflater()
    {
        if (FInit == Z_OK)
            inflateEnd(&Z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    int InitResult() const { return FInit; }
    z_stream Z{};

private:
    int FInit;
};

class LibDeflate {
public:
    LibDeflate() : FD(libdeflate_alloc_decompressor()) {}
    ~LibDeflate()
    {
        if (FD)
            libdeflate_free_decompressor(FD);
    }
    LibDeflate(const LibDeflate&) = delete;
    LibDeflate& operator=(const LibDeflate&) = delete;

    libdeflate_decompressor* Get() const { return FD; }

private:
    libdeflate_decompressor* FD;
};

// The worker and what passes between it and the calling thread: pieces of
// source one way, pieces of output the other.
class Decoder {
public:
    // IntoBlock: Dest is a plain memory stream, which a streamed decoding
    // of a whole source may hand WholeOut as it is. WholeOut holds the
    // memory Dest had, whose pages a run that writes it finds in place.
    Decoder(std::atomic<int64_t>& Consumed, TMemoryBlock& WholeIn, TMemoryBlock& WholeOut, Engines Allowed,
            bool IntoBlock)
        : FConsumed(Consumed), FWholeIn(WholeIn), FWholeOut(WholeOut), FEngines(Allowed),
          FIntoBlock(IntoBlock)
    {}
    ~Decoder()
    {
        Stop();
        FWorker.JoinAll();
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Stops the worker and joins it, pumping until it is through with what
    // it is doing, which for a libdeflate call over a whole source is the
    // whole call (see JoinPumped).
    std::exception_ptr End()
    {
        Stop();
        return JoinPumped(FWorker);
    }

    bool Start()
    {
        // One worker leaves the pump thread a CPU of its own wherever there
        // are two; lowering it would only slow it down under other load.
        return FWorker.Start([this] { Serve(); }, AvailableCpus() < 2);
    }

    // ---- the calling thread's side

    bool InputRoom()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FIn.size() < QueueDepth;
    }

    // A streamed source is checked by the calling thread as it reads it,
    // so ISA-L may decode it; before the first PushInput.
    void CheckStreamed()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStreamChecked = true;
    }

    // Hands over a piece of source, read in the Generation of the reading
    // that TakeRestart gives (older ones are dropped); Final marks the last
    // one. A single final piece is the whole source.
    void PushInput(Piece P, bool Final, uint32_t Generation)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (Generation != FGeneration)
                return;
            FWholeInUsed = FWholeInUsed || (!P.Owned && P.Data && P.Data == FWholeIn.Data());
            if (P.Size > 0)
                FIn.push_back(std::move(P));
            FInputEnded = Final;
            if (FFirstPiece)
                FWhole = Final && FIn.size() == 1;
            FFirstPiece = false;
        }
        FToWorker.notify_one();
    }

    // Takes the oldest piece of output, waiting at most Wait for one (not at
    // all for 0). False when there is none; then Finished() tells whether
    // the worker is through.
    bool PopOutput(Piece& P, std::chrono::microseconds Wait)
    {
        std::unique_lock<std::mutex> lock(FLock);
        // A wait of no time would still sleep: the kernel rounds a timeout
        // up by its timer slack (50 us unless the process sets another),
        // which a walk of the check in short steps would pay at every step.
        if (Wait.count() > 0)
            FToCaller.wait_for(lock, Wait, [this] { return !FOut.empty() || FFinished || FInputWanted; });
        FInputWanted = false;
        if (FOut.empty())
            return false;
        P = std::move(FOut.front());
        FOut.pop_front();
        lock.unlock();
        FToWorker.notify_one();
        return true;
    }

    // True once when the worker has refused a streamed source's decoding
    // and zlib's inflate is to decode it from its start: the source is to
    // be read again from position 0, and Dest emptied, in the Generation
    // given.
    bool TakeRestart(uint32_t& Generation)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FRestart)
            return false;
        FRestart = false;
        Generation = FGeneration;
        return true;
    }

    // WholeOut's memory has gone to Dest (and Dest's to WholeOut).
    void HandedOver() { FWholeOutHanded.store(true, std::memory_order_release); }

    // Returns a written piece of output for reuse.
    void Recycle(Piece P)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (P.Owned && P.Capacity == size_t(OutPiece) && FSpare.size() < OutQueueDepth)
            FSpare.push_back(std::move(P));
    }

    // Whether libdeflate or ISA-L is decoding the whole source, whose output
    // then waits for Verdict().
    bool DecodingWhole() const { return FDecodingWhole.load(std::memory_order_acquire); }

    // The calling thread's check of the whole output taken last: true lets
    // it stand, false sends the worker on to zlib's inflate.
    void Verdict(bool Accepted)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FVerdict = Accepted ? Verdicts::Accepted : Verdicts::Refused;
        }
        FToWorker.notify_one();
    }

    // After a streamed decoding: the Adler-32 that the stream's trailer
    // gives for its output.
    bool Trailer(uint32_t& Value)
    {
        std::lock_guard<std::mutex> lock(FLock);
        Value = FTrailer;
        return FHasTrailer;
    }

    bool Finished(int& Result)
    {
        std::lock_guard<std::mutex> lock(FLock);
        Result = FResult;
        return FFinished && FOut.empty();
    }

private:
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FToWorker.notify_all();
    }

    // ---- the worker's side

    void Serve()
    {
        int result;
        try {
            result = Decode();
        } catch (const std::bad_alloc&) {
            result = Z_MEM_ERROR;
        }
        {
            std::unique_lock<std::mutex> lock(FLock);
            FResult = result;
            FFinished = true;
            FToCaller.notify_one();
            FToWorker.wait(lock, [this] { return FStop.load(); });
        }
        Close();
    }

    // What a run's end costs, done here while the calling thread pumps (see
    // End): the pieces' memory goes back, and the blocks kept for the next
    // run that this one wrote are offered back to the system, a walk over
    // all their pages. A block handed to Dest took back the memory Dest
    // had, which this run has not written.
    void Close()
    {
        std::deque<Piece> in, out, spare;
        bool wholeIn;
        {
            std::lock_guard<std::mutex> lock(FLock);
            in.swap(FIn);
            out.swap(FOut);
            spare.swap(FSpare);
            wholeIn = FWholeInUsed;
        }
        in.clear();
        out.clear();
        spare.clear();
        if (wholeIn)
            FWholeIn.Discard();
        if (FWholeOutUsed && !FWholeOutHanded.load(std::memory_order_acquire))
            FWholeOut.Discard();
    }

    int Decode()
    {
        if (!AwaitFirstInput())
            return Stopped;
        if (FWhole) {
            const Piece& whole = FIn.front();
            const bool isal = FEngines == Engines::Auto || FEngines == Engines::Isal;
            Outcome outcome = Outcome::TooLarge;
            if (FEngines == Engines::NoIsal ||
                (FEngines == Engines::Auto && int64_t(whole.Size) <= LibDeflateMost)) {
                if (int64_t(whole.Size) > ProbeAbove) {
                    auto probe = std::make_unique<Inflater>();
                    const int header = ReadHeader(probe->Z, probe->InitResult());
                    if (header != Z_OK)
                        return header;
                    Piece out = NewOutput();
                    if (!OutputFitsWhole(probe->Z, out))
                        return Stream(*probe, std::move(out));
                    Rewind();
                }
                outcome = DecodeWhole(whole);
            }
            if (outcome == Outcome::TooLarge && isal) {
                Rewind();
                int header = Z_OK;
                outcome = DecodeIsal(header);
                if (header != Z_OK)
                    return header;
                if (outcome == Outcome::Refused)
                    LetOutputGo();
            }
            if (outcome == Outcome::Accepted)
                return Z_OK;
            if (outcome == Outcome::Stopped)
                return Stopped;
            Rewind();
        } else if (FStreamChecked && (FEngines == Engines::Auto || FEngines == Engines::Isal)) {
            int header = Z_OK;
            const Outcome outcome = DecodeIsal(header);
            if (header != Z_OK)
                return header;
            if (outcome == Outcome::Accepted)
                return Z_OK;
            if (outcome == Outcome::Stopped)
                return Stopped;
            LetOutputGo();
            Restart();
        }
        Inflater inflater;
        const int header = ReadHeader(inflater.Z, inflater.InitResult());
        return header == Z_OK ? Stream(inflater, NewOutput()) : header;
    }

    bool AwaitFirstInput()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FToWorker.wait(lock, [this] { return FStop || !FIn.empty() || FInputEnded; });
        return !FStop;
    }

    // A refused decoding into FWholeOut may have filled much of it: its
    // pages go back to the system (when it runs short) while zlib's inflate
    // decodes the stream again, into pieces.
    void LetOutputGo()
    {
        if (FIntoBlock)
            FWholeOut.Discard();
    }

    // Drops what a refused decoding of a streamed source left, for the
    // calling thread to read the source again (TakeRestart).
    void Restart()
    {
        std::deque<Piece> in, out;
        {
            std::lock_guard<std::mutex> lock(FLock);
            in.swap(FIn);
            out.swap(FOut);
            FInOffset = 0;
            FInputEnded = false;
            FVerdict = Verdicts::Pending;
            ++FGeneration;
            FRestart = true;
        }
        FToCaller.notify_one();
        Rewind();
    }

    // Decodes the start of the whole source with zlib and extrapolates the
    // output from it; Z stands after the header. True when the output looks
    // small enough for one whole-buffer call; false when the decoding should
    // go on as it began (also when the probe reached the end of the stream
    // or an error).
    bool OutputFitsWhole(z_stream& Z, Piece& Out)
    {
        const Piece& whole = FIn.front();
        Z.avail_in = std::min(Z.avail_in, uInt(ProbeInput));
        Z.next_out = Out.Data;
        Z.avail_out = uInt(Out.Capacity);
        const int err = inflate(&Z, Z_NO_FLUSH);
        Out.Size = size_t(Z.next_out - Out.Data);
        FInOffset += size_t(Z.total_in);
        FConsumed += int64_t(Z.total_in);
        if (err != Z_OK || Z.total_in == 0)
            return false;
        const double expected = double(Z.total_out) * double(whole.Size) / double(Z.total_in);
        return expected <= double(ZThreadedWholeLimit) * 0.75;
    }

    void Rewind()
    {
        FInOffset = 0;
        FConsumed = 0;
    }

    // One libdeflate call over the whole source.
    Outcome DecodeWhole(const Piece& Whole)
    {
        LibDeflate d;
        if (d.Get() == nullptr)
            return Outcome::Refused;
        const int64_t limit = FEngines == Engines::Auto ? LibDeflateMostOutput : ZThreadedWholeLimit;
        const int64_t most = std::min<int64_t>(limit, int64_t(Whole.Size) * MostExpansion + 64);
        Piece out = Piece::In(FWholeOut, size_t(most));
        if (!out)
            return Outcome::Refused;  // the streaming decoder needs far less
        FWholeOutUsed = FWholeOutUsed || !out.Owned;
        size_t used = 0, made = 0;
        FDecodingWhole.store(true, std::memory_order_release);
        const libdeflate_result decoded = libdeflate_zlib_decompress_ex(d.Get(), Whole.Data, Whole.Size,
                                                                        out.Data, out.Capacity, &used, &made);
        if (decoded != LIBDEFLATE_SUCCESS || used < 6) {
            FDecodingWhole.store(false, std::memory_order_release);  // nothing for the check to judge
            return decoded == LIBDEFLATE_INSUFFICIENT_SPACE ? Outcome::TooLarge : Outcome::Refused;
        }
        out.Size = made;
        out.WholeTaken = used;
        FConsumed = int64_t(used);
        return PushOutput(std::move(out)) ? AwaitVerdict() : Outcome::Stopped;
    }

    Outcome AwaitVerdict()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FToWorker.wait(lock, [this] { return FStop || FVerdict != Verdicts::Pending; });
        if (FStop)
            return Outcome::Stopped;
        const bool accepted = FVerdict == Verdicts::Accepted;
        FVerdict = Verdicts::Pending;
        return accepted ? Outcome::Accepted : Outcome::Refused;
    }

#ifdef TZLIB_HAVE_ISAL
    // ISA-L's inflate over the whole source, in steps of at most OutStep
    // bytes of output, into FWholeOut grown in place where Dest takes it as
    // it is, else in pieces that the calling thread writes as they come.
    // Header is zlib's result for a zlib header that zlib refuses.
    Outcome DecodeIsal(int& Header)
    {
        auto state = std::make_unique<inflate_state>();
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_ZLIB_NO_HDR;  // raw deflate data; the Adler-32 of its output in crc
        inflate_state& s = *state;
        Header = ReadHeader(s, Z_OK);
        if (Header != Z_OK)
            return Outcome::Refused;
        FDecodingWhole.store(true, std::memory_order_release);
        Piece out;
        if (FIntoBlock) {
            const size_t first = std::max<size_t>(FWhole ? FIn.front().Size * 4 : 0, size_t(OutPiece));
            FWholeOutUsed = true;
            if (!FWholeOut.Reserve(std::max(first, FWholeOut.Capacity())))
                return Outcome::Refused;
            out.Data = FWholeOut.Data();
            out.Capacity = FWholeOut.Capacity();
        } else {
            out = NewOutput();
        }
        out.Summed = true;
        bool inputEnded = false;
        for (;;) {
            if (s.avail_in == 0 && !inputEnded)
                inputEnded = !NextInput(s);
            if (FStop)
                return Outcome::Stopped;
            if (out.Size == out.Capacity && !MoreRoom(out))
                return FStop ? Outcome::Stopped : Outcome::Refused;
            s.next_out = out.Data + out.Size;
            s.avail_out = uint32_t(std::min<size_t>(out.Capacity - out.Size, size_t(OutStep)));
            const uint32_t before = s.avail_in;
            const int err = isal_inflate(&s);
            out.Size = size_t(s.next_out - out.Data);
            FInOffset += before - s.avail_in;
            FConsumed += int64_t(before - s.avail_in);
            if (err != ISAL_DECOMP_OK)
                return Outcome::Refused;
            if (s.block_state == ISAL_BLOCK_FINISH)
                break;
            // No progress with the source used up: cut short.
            if (inputEnded && s.avail_in == 0 && s.avail_out != 0)
                return Outcome::Refused;
        }
        // ISA-L has read ahead into its bit buffer: the bytes after the
        // deflate data begin in it, after the last byte's padding.
        uint64_t ahead = s.read_in >> (s.read_in_length % 8);
        int aheadBytes = s.read_in_length / 8;
        const size_t dataEnd = size_t(FConsumed.load()) - size_t(aheadBytes);
        uint32_t trailer = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t byte = 0;
            if (aheadBytes > 0) {
                byte = uint8_t(ahead);
                ahead >>= 8;
                --aheadBytes;
            } else if (!TakeByte(s, byte)) {
                return FStop ? Outcome::Stopped : Outcome::Refused;
            }
            trailer = trailer << 8 | byte;
        }
        if (trailer != s.crc)
            return Outcome::Refused;
        const size_t taken = dataEnd + 4;
        FConsumed = int64_t(taken);
        if (FIntoBlock) {
            out.WholeTaken = taken;
            return PushOutput(std::move(out)) ? AwaitVerdict() : Outcome::Stopped;
        }
        if (out.Size > 0 && !PushOutput(std::move(out)))
            return Outcome::Stopped;
        Piece end;
        end.WholeTaken = taken;
        return PushOutput(std::move(end)) ? AwaitVerdict() : Outcome::Stopped;
    }

    // Room for more output: FWholeOut grown, or a new piece after Out is
    // handed over. False on a stop, or when memory is short (zlib's inflate
    // then decodes the stream in pieces).
    bool MoreRoom(Piece& Out)
    {
        if (!FIntoBlock) {
            if (!PushOutput(std::move(Out)))
                return false;
            Out = NewOutput();
            Out.Summed = true;
            return true;
        }
        if (!FWholeOut.Reserve(FWholeOut.Capacity() * 2))
            return false;
        Out.Data = FWholeOut.Data();
        Out.Capacity = FWholeOut.Capacity();
        return true;
    }
#else
    Outcome DecodeIsal(int&)
    {
        return Outcome::Refused;
    }
#endif

    // zlib's streaming inflate from where Z stands, Out holding what it has
    // made so far; the run's result.
    int Stream(Inflater& I, Piece Out)
    {
        if (I.InitResult() != Z_OK)
            return I.InitResult();
        z_stream& z = I.Z;
        bool inputEnded = false;
        for (;;) {
            if (z.avail_in == 0 && !inputEnded)
                inputEnded = !NextInput(z);
            if (FStop)
                return Stopped;
            if (Out.Size == Out.Capacity) {
                if (!PushOutput(std::move(Out)))
                    return Stopped;
                Out = NewOutput();
            }
            z.next_out = Out.Data + Out.Size;
            z.avail_out = uInt(std::min<size_t>(Out.Capacity - Out.Size, size_t(OutStep)));
            const uLong before = z.total_in;
            const int err = inflate(&z, Z_NO_FLUSH);
            Out.Size = size_t(z.next_out - Out.Data);
            FInOffset += size_t(z.total_in - before);
            FConsumed += int64_t(z.total_in - before);
            if (err == Z_STREAM_END) {
                if (Out.Size > 0 && !PushOutput(std::move(Out)))
                    return Stopped;
                return ReadTrailer(z);
            }
            // No progress with the source used up: the stream is cut short.
            if (err == Z_BUF_ERROR && inputEnded && z.avail_in == 0 && z.avail_out != 0)
                return Z_BUF_ERROR;
            if (err != Z_OK && err != Z_BUF_ERROR)
                return err;
        }
    }

    // One byte of source for a decoder with next_in and avail_in (zlib's or
    // ISA-L's); false when the source is used up (or on stop).
    template <class State>
    bool TakeByte(State& Z, uint8_t& Byte)
    {
        if (Z.avail_in == 0 && !NextInput(Z))
            return false;
        Byte = *Z.next_in++;
        --Z.avail_in;
        ++FInOffset;
        ++FConsumed;
        return true;
    }

    // The zlib header (RFC 1950), checked as zlib's inflate checks it: Z_OK
    // with the decoder's state standing after it, or zlib's result for the
    // stream. Init is the result of the decoder's initialisation.
    template <class State>
    int ReadHeader(State& z, int Init)
    {
        if (Init != Z_OK)
            return Init;
        uint8_t method = 0, flags = 0;
        if (!TakeByte(z, method) || !TakeByte(z, flags))
            return FStop ? Stopped : Z_BUF_ERROR;
        // Incorrect header check, unknown compression method, invalid
        // window size.
        if ((method << 8 | flags) % 31 != 0 || (method & 0x0f) != Z_DEFLATED || (method >> 4) + 8 > MAX_WBITS)
            return Z_DATA_ERROR;
        if ((flags & 0x20) == 0)
            return Z_OK;
        // A preset dictionary: zlib asks for it once it has read its id.
        for (int i = 0; i < 4; ++i)
            if (!TakeByte(z, flags))
                return FStop ? Stopped : Z_BUF_ERROR;
        return Z_NEED_DICT;
    }

    // The Adler-32 after the deflate data, kept for the calling thread to
    // compare with its own (Trailer()).
    int ReadTrailer(z_stream& Z)
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t byte;
            if (!TakeByte(Z, byte))
                return FStop ? Stopped : Z_BUF_ERROR;
            value = value << 8 | byte;
        }
        std::lock_guard<std::mutex> lock(FLock);
        FTrailer = value;
        FHasTrailer = true;
        return Z_OK;
    }

    // Points Z at the next stretch of source, waiting for the calling
    // thread to read it; false when the source is used up (or on stop).
    template <class State>
    bool NextInput(State& Z)
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            if (FStop)
                return false;
            if (!FIn.empty() && FInOffset < FIn.front().Size) {
                const Piece& piece = FIn.front();
                Z.next_in = piece.Data + FInOffset;
                Z.avail_in = decltype(Z.avail_in)(std::min<size_t>(piece.Size - FInOffset, size_t(InPiece)));
                return true;
            }
            if (!FIn.empty()) {
                // A piece of a streamed source is used up: drop it and say
                // there is room. A whole source is kept for a rewind.
                if (FWhole)
                    return false;
                Piece used = std::move(FIn.front());
                FIn.pop_front();
                FInOffset = 0;
                FInputWanted = true;
                FToCaller.notify_one();
                // Its memory goes back outside the lock, which the calling
                // thread may be waiting for.
                lock.unlock();
                used = Piece();
                lock.lock();
                continue;
            }
            if (FInputEnded)
                return false;
            FToWorker.wait(lock);
        }
    }

    bool PushOutput(Piece P)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FToWorker.wait(lock, [this] { return FStop || FOut.size() < OutQueueDepth; });
        if (FStop)
            return false;
        FOut.push_back(std::move(P));
        FToCaller.notify_one();
        return true;
    }

    Piece NewOutput()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FSpare.empty()) {
                Piece p = std::move(FSpare.back());
                FSpare.pop_back();
                p.Size = 0;
                return p;
            }
        }
        Piece p = Piece::Make(size_t(OutPiece));
        if (!p)
            throw std::bad_alloc();
        return p;
    }

    std::atomic<int64_t>& FConsumed;
    TMemoryBlock& FWholeIn;
    TMemoryBlock& FWholeOut;
    const Engines FEngines;
    const bool FIntoBlock;
    bool FWholeInUsed = false;   // under FLock
    bool FWholeOutUsed = false;  // the worker's alone
    std::atomic<bool> FWholeOutHanded{false};
    std::mutex FLock;
    std::condition_variable FToWorker;  // input, room for output, or stop
    std::condition_variable FToCaller;  // output, room for input, or the end
    std::deque<Piece> FIn;
    std::deque<Piece> FOut;
    std::deque<Piece> FSpare;
    size_t FInOffset = 0;  // in FIn.front(); the worker's alone
    bool FInputEnded = false;
    bool FWhole = false;
    bool FStreamChecked = false;
    bool FRestart = false;
    uint32_t FGeneration = 0;
    bool FFirstPiece = true;
    bool FInputWanted = false;
    bool FFinished = false;
    int FResult = Z_OK;
    enum class Verdicts { Pending, Accepted, Refused } FVerdict = Verdicts::Pending;
    uint32_t FTrailer = 0;
    bool FHasTrailer = false;
    std::atomic<bool> FDecodingWhole{false};
    std::atomic<bool> FStop{false};
    Workers FWorker;
};

// Reads up to Count bytes of Source into a new piece; a piece of size 0
// means the source has ended. False when memory is short.
bool ReadPiece(TStream* Source, int64_t Count, Piece& P)
{
    P = Piece::Make(size_t(Count));
    if (!P)
        return false;
    P.Size = size_t(ReadFully(Source, P.Data, Count));
    return true;
}

// Writes a piece of streamed output to Dest and adds it to Adler (unless
// the worker has checked it), pumping between parts small enough that each
// takes well under a millisecond.
void WriteStreamed(TStream* Dest, const Piece& P, uLong& Adler)
{
    constexpr size_t Part = 256 << 10;
    for (size_t at = 0; at < P.Size; at += Part) {
        const size_t count = std::min(Part, P.Size - at);
        if (!P.Summed)
            Adler = adler32_z(Adler, P.Data + at, count);
        WritePumped(Dest, P.Data + at, int64_t(count));
    }
}

// Puts a whole output, which P holds in Block (or in memory of its own), into
// Dest; true when Dest has taken Block's memory. A plain memory stream
// takes Block as it is: no copy, and none of the output's cache lines go
// from the worker's core to this one, from where the worker's next write
// of Block would have to fetch them back.
bool WriteWhole(TStream* Dest, const Piece& P, TMemoryBlock& Block)
{
    if (typeid(*Dest) == typeid(TMemoryStream) && P.Data == Block.Data()) {
        static_cast<TMemoryStream*>(Dest)->SwapMemory(Block, int64_t(P.Size));
        return true;
    }
    Dest->SetSize(Dest->Position() + int64_t(P.Size));  // size Dest once
    WritePumped(Dest, P.Data, int64_t(P.Size));
    return false;
}

// The calling thread's check of the deflate data after the zlib header: of
// a whole source, which the decoder keeps, or of the pieces of a streamed
// one as they are read.
class SourceCheck {
public:
    void Whole(const Piece& Source)
    {
        if (Source.Size > 2)
            FCheck = std::make_unique<DeflateCheck>(Source.Data + 2, Source.Size - 2);
        FWhole = true;
    }
    void Streamed()
    {
        FCheck = std::make_unique<DeflateCheck>();
        FHeader = 2;
    }
    void Drop() { FCheck.reset(); }

    // A piece of a streamed source, the last if Final.
    void Feed(const Piece& P, bool Final)
    {
        if (!FCheck || FWhole)
            return;
        const size_t header = std::min(FHeader, P.Size);
        FHeader -= header;
        FCheck->Feed(P.Data + header, P.Size - header, Final);
    }
    // Whether the check has room for another piece: it keeps the reading
    // of the source no more than a few pieces ahead of it.
    bool Room() const { return !FCheck || FWhole || FCheck->Held() < size_t(2 * InPiece); }
    bool Hungry() const { return FCheck && FCheck->Hungry(); }

    // One step of the walk where one is due: over a whole source while a
    // decoder decodes it, over a streamed one while it has data; true when
    // it stepped.
    bool Step(bool DecodingWhole)
    {
        if (!FCheck || FCheck->Over() || (FWhole ? !DecodingWhole : FCheck->Hungry()))
            return false;
        FCheck->Advance(CheckStep);
        return true;
    }

    // Once the walk is over: whether a decoder that took Taken bytes of the
    // source (the zlib header and trailer included) read what zlib would.
    bool Agrees(size_t Taken) const
    {
        size_t taken = 0;
        return FCheck && FCheck->Passed(taken) && 2 + taken + 4 == Taken;
    }
    bool Over() const { return !FCheck || FCheck->Over(); }
    void Advance() { FCheck->Advance(CheckStep); }

private:
    std::unique_ptr<DeflateCheck> FCheck;
    bool FWhole = false;
    size_t FHeader = 0;  // bytes of the zlib header still to come
};

}  // namespace

TZLibThreadedDecompressionStream::TZLibThreadedDecompressionStream() = default;

TZLibThreadedDecompressionStream::~TZLibThreadedDecompressionStream() = default;

int TZLibThreadedDecompressionStream::GetProgress()
{
    return Percent(FDone, FSourceSize);
}

const char* TZLibThreadedDecompressionStream::GetVersion()
{
    return zlibVersion();
}

const char* TZLibThreadedDecompressionStream::GetEngines()
{
#ifdef TZLIB_HAVE_ISAL
    return "libdeflate " LIBDEFLATE_VERSION_STRING ", ISA-L " TZLIB_ISAL_VERSION ", zlib " ZLIB_VERSION;
#else
    return "libdeflate " LIBDEFLATE_VERSION_STRING ", zlib " ZLIB_VERSION;
#endif
}

int TZLibThreadedDecompressionStream::Decompress(TStream* Source, TStream* Dest)
{
    if (!DistinctStreams(Source, Dest))
        return Z_STREAM_ERROR;
    RunGate gate(FRunning);
    if (!gate.Entered())
        return Z_STREAM_ERROR;

    FCancel = false;
    FDone = 0;
    Source->SetPosition(0);
    Dest->SetSize(0);
    FSourceSize = Source->Size();
    const int result = RunDecoder(Source, Dest);
    // A cancel from the pump calls while the worker ends still counts.
    return Conclude(result == Z_OK && FCancel ? ZCancelled : result, Source, Dest);
}

int TZLibThreadedDecompressionStream::RunDecoder(TStream* Source, TStream* Dest)
{
    const Engines engines = ChosenEngines();
    const bool plainDest = typeid(*Dest) == typeid(TMemoryStream);
    // Dest is empty: its memory, which the last run's output may have
    // filled, is the one to decode into, and none of its pages need be
    // touched for the first time.
    if (plainDest)
        static_cast<TMemoryStream*>(Dest)->SwapMemory(FWholeOut, 0);
    Decoder decoder(FDone, FWholeIn, FWholeOut, engines, plainDest);
    if (!decoder.Start())
        return Z_MEM_ERROR;
    return EndingWorkers(decoder, [&]() -> int {
        const int64_t size = FSourceSize;
        const bool checked = engines != Engines::Zlib;
        bool sourceEnded = false;
        SourceCheck check;
        uLong adler = adler32(0, nullptr, 0);  // of the streamed output
        uint32_t generation = 0;               // of the reading of the source
        // Reads the next piece of a streamed source, for the check and, if
        // Decoded, the decoder; false when memory is short.
        auto readOn = [&](bool Decoded) {
            Piece p;
            if (!ReadPiece(Source, InPiece, p))
                return false;
            sourceEnded = p.Size == 0;
            check.Feed(p, sourceEnded);
            if (Decoded)
                decoder.PushInput(std::move(p), sourceEnded, generation);
            return true;
        };
        if (size >= 0 && size <= ZThreadedWholeLimit) {
            // Read whole, in pieces with pump calls between them. Should the
            // source hold more than its size said, the rest streams after it.
            Piece whole = Piece::In(FWholeIn, size_t(size));
            if (!whole)
                return Z_MEM_ERROR;
            while (whole.Size < size_t(size)) {
                ProcessMessages();
                if (FCancel)
                    return ZCancelled;
                const int64_t n = ReadFully(Source, whole.Data + whole.Size,
                                            std::min<int64_t>(size - int64_t(whole.Size), InPiece));
                if (n == 0)
                    break;
                whole.Size += size_t(n);
            }
            Piece more;
            if (!ReadPiece(Source, InPiece, more))
                return Z_MEM_ERROR;
            sourceEnded = more.Size == 0;
            if (sourceEnded && checked)
                check.Whole(whole);
            decoder.PushInput(std::move(whole), sourceEnded, generation);
            if (!sourceEnded)
                decoder.PushInput(std::move(more), false, generation);
        } else if (checked && engines != Engines::NoIsal && HaveIsal) {
            check.Streamed();
            decoder.CheckStreamed();
        }
        for (;;) {
            ProcessMessages();
            if (FCancel)
                return ZCancelled;
            if (decoder.TakeRestart(generation)) {
                // zlib's inflate decodes the stream from its start, and decides.
                Source->SetPosition(0);
                sourceEnded = false;
                check.Drop();
                Dest->SetSize(0);
                Dest->SetPosition(0);
                adler = adler32(0, nullptr, 0);
                continue;
            }
            if (!sourceEnded && decoder.InputRoom() && check.Room()) {
                if (!readOn(true))
                    return Z_MEM_ERROR;
                continue;
            }
            // While a decoder decodes, this thread checks the source.
            const bool checking = check.Step(decoder.DecodingWhole());
            Piece out;
            if (decoder.PopOutput(out, checking ? std::chrono::microseconds(0) : PumpSlice)) {
                if (out.WholeTaken != 0) {
                    // The walk to its end, on data read for it alone where
                    // the decoder has not needed all the source.
                    while (!check.Over()) {
                        if (check.Hungry() && !sourceEnded && !readOn(false))
                            return Z_MEM_ERROR;
                        check.Advance();
                        ProcessMessages();
                        if (FCancel)
                            return ZCancelled;
                    }
                    const bool accepted = check.Agrees(out.WholeTaken);
                    decoder.Verdict(accepted);
                    if (!accepted) {
                        // The worker goes on with zlib's inflate from the start.
                        Dest->SetSize(0);
                        Dest->SetPosition(0);
                        adler = adler32(0, nullptr, 0);
                        continue;
                    }
                    if (out && WriteWhole(Dest, out, FWholeOut))
                        decoder.HandedOver();
                } else {
                    WriteStreamed(Dest, out, adler);
                }
                decoder.Recycle(std::move(out));
                continue;
            }
            int result;
            if (decoder.Finished(result)) {
                uint32_t trailer;
                if (result == Z_OK && decoder.Trailer(trailer) && trailer != adler)
                    return Z_DATA_ERROR;  // zlib: incorrect data check
                return result;
            }
        }
    });
}
