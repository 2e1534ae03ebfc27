// The background decompressor. A zlib stream cannot be cut into pieces that
// decode apart, so one worker decodes while the calling thread reads the
// source, writes the output and pumps. The rooms:
//
// - PieceChannel.h: the bounded two-way channel between the two threads,
//   pieces of source one way and pieces of output the other;
// - ZlibFraming.h: the zlib header and the Adler-32 trailer, read by zlib's
//   rules, for the engines decode raw deflate data;
// - DecodeEngines.h: the engines (libdeflate, ISA-L, zlib) behind one small
//   interface, each in a file of its own;
// - DeflateCheck.h: the check of the stream's structure;
// - this file: the run, which picks the engines and drives the calling
//   thread's side.
//
// A source of up to ZThreadedWholeLimit bytes is read whole first. A small
// one goes to libdeflate, which decodes it in one call, much faster than
// zlib's inflate; the call cannot stop halfway, so it is kept to sources
// whose call ends soon. A larger one, and a source too large to read whole,
// goes to ISA-L's inflate, nearly as fast, which decodes in steps that see
// a stop, straight into the block that becomes Dest's memory (or in pieces
// written to Dest); one from a file or a pipe streams to it as it is read,
// so that the reading and the decoding overlap, a pipe's kept in memory for
// zlib's inflate to read again. Without ISA-L, libdeflate takes whole
// sources whose output fits ZThreadedWholeLimit, and zlib's streaming
// inflate the rest.
// zlib's verdict is the run's: every stream that libdeflate or ISA-L
// refuses goes to zlib's inflate from its start, for their error codes do
// not tell a damaged stream from a cut-short one or one that needs a
// dictionary. Both also read a few kinds of damaged stream that zlib
// refuses; a check of the stream's structure, which the calling thread
// walks in steps between pump calls while they decode (over the whole
// source, or over the pieces of a streamed one as it reads them), sends
// those to zlib too, and the run checks the zlib header and the Adler-32
// itself.
//
// A gzip file (GzipFraming.h) takes the same paths as one member: the
// calling thread reads its header by zlib's rules from the first piece of
// source (and learns whether it is gzip at all, where the framing is
// detected), and its check walks the deflate data after that header;
// libdeflate reads the gzip framing itself, ISA-L the deflate data after
// the header, and each checks the CRC-32 and the length of the member. An
// output stands only where the check agrees and the member is the file's
// last (bytes that do not begin with the gzip magic may follow, as zlib's
// member loop ignores them). Everything else (a header that the first
// piece does not hold, anything zlib would refuse, and files of several
// members) goes to zlib's streaming inflate, which reads the gzip framing
// and checks it itself, member after member, from the source's start.
#include <cstdlib>
#include <cstring>

#include <memory>
#include <new>
#include <typeinfo>

#include "DecodeEngines.h"
#include "DeflateCheck.h"
#include "GzipFraming.h"
#include "StreamEnds.h"
#include "TZLIB.h"
#include "ThreadedRun.h"
#include "Trailing.h"

namespace {

using namespace tzrun;
using namespace tzthreaded;
using namespace tzdecode;

// A whole source above this size is first decoded a little with zlib, to
// judge whether its output fits in one whole-buffer call.
constexpr int64_t ProbeAbove = 4 << 20;
// Where ISA-L is there, whole sources above this size go to it rather than
// to libdeflate's call, which would keep a cancel waiting for its end; so
// do outputs above the second, which a call of that size still makes
// within a few milliseconds.
constexpr int64_t LibDeflateMost = 1 << 20;
constexpr int64_t LibDeflateMostOutput = 8 << 20;

// The Huffman codes the calling thread walks between two pump calls in its
// check of a whole source (DeflateCheck.h): few enough that a step takes a
// small part of the pump's millisecond, enough that the steps cost little
// besides the walk.
constexpr size_t CheckStep = 16 << 10;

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
    if (!IsalBuiltIn || (chosen && std::strcmp(chosen, "noisal") == 0))
        return chosen && std::strcmp(chosen, "zlib") == 0 ? Engines::Zlib : Engines::NoIsal;
    if (chosen && std::strcmp(chosen, "zlib") == 0)
        return Engines::Zlib;
    if (chosen && std::strcmp(chosen, "isal") == 0)
        return Engines::Isal;
    return Engines::Auto;
}

// The worker, which picks the engines for the source the channel brings
// and runs them, zlib's last where another's output did not stand.
class Decoder {
public:
    // IntoBlock: Dest is a plain memory stream, which a streamed decoding
    // of a whole source may hand WholeOut as it is. WholeOut holds the
    // memory Dest had, whose pages a run that writes it finds in place.
    Decoder(std::atomic<int64_t>& Consumed, TMemoryBlock& WholeIn, TMemoryBlock& WholeOut, Engines Allowed,
            bool IntoBlock)
        : FRun(FChannel, Consumed, WholeOut, IntoBlock), FWholeIn(WholeIn), FEngines(Allowed)
    {}
    ~Decoder()
    {
        FChannel.Stop();
        FWorker.JoinAll();
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Stops the worker and joins it, pumping until it is through with what
    // it is doing, which for a libdeflate call over a whole source is the
    // whole call (see JoinPumped).
    std::exception_ptr End()
    {
        FChannel.Stop();
        return JoinPumped(FWorker);
    }

    bool Start()
    {
        // One worker leaves the pump thread a CPU of its own wherever there
        // are two; lowering it would only slow it down under other load.
        return FWorker.Start([this] { Serve(); }, AvailableCpus() < 2);
    }

    // The calling thread's side.
    PieceChannel& Channel() { return FChannel; }

    // WholeOut's memory has gone to Dest (and Dest's to WholeOut).
    void HandedOver() { FWholeOutHanded.store(true, std::memory_order_release); }

    // The source is a gzip file; before its first piece is handed over.
    void ReadsGzip() { FGzip.store(true, std::memory_order_relaxed); }

private:
    void Serve()
    {
        int result;
        try {
            result = Decode();
        } catch (const std::bad_alloc&) {
            result = Z_MEM_ERROR;
        }
        FChannel.Finish(result);
        Close();
    }

    // What a run's end costs, done here while the calling thread pumps (see
    // End): the pieces' memory goes back, and the blocks kept for the next
    // run that this one wrote are offered back to the system, a walk over
    // all their pages. A block handed to Dest took back the memory Dest
    // had, which this run has not written.
    void Close()
    {
        if (FChannel.Drain())
            FWholeIn.Discard();
        if (FRun.WholeOutUsed && !FWholeOutHanded.load(std::memory_order_acquire))
            FRun.WholeOut.Discard();
    }

    int Decode()
    {
        if (!FChannel.AwaitFirstInput())
            return Stopped;
        if (FChannel.Whole())
            return DecodeWhole();
        int result;
        if (FChannel.StreamChecked() && IsalAllowed() && DecodedStreamedWithIsal(result))
            return result;
        return DecodeWithZlib();
    }

    bool IsalAllowed() const { return FEngines == Engines::Auto || FEngines == Engines::Isal; }
    bool Gzip() const { return FGzip.load(std::memory_order_relaxed); }

    // A whole source: libdeflate where its call ends soon (after a probe
    // of a large one), else ISA-L, then zlib where their output did not
    // stand.
    int DecodeWhole()
    {
        const Piece& whole = FChannel.WholeSource();
        Outcome outcome = Outcome::TooLarge;
        if (LibDeflateBuiltIn && (FEngines == Engines::NoIsal ||
                                  (FEngines == Engines::Auto && int64_t(whole.Size) <= LibDeflateMost))) {
            // A gzip file's first header is no zlib header to probe after.
            if (int64_t(whole.Size) > ProbeAbove && !Gzip()) {
                auto probe = std::make_unique<ZlibEngine>();
                const int header = probe->Begin(FRun);
                if (header != Z_OK)
                    return header;
                Piece out = FChannel.NewOutput();
                if (!probe->OutputFitsWhole(FRun, whole, out))
                    return probe->Stream(FRun, std::move(out));
                FRun.Source.Rewind();
            }
            const int64_t most = FEngines == Engines::Auto ? LibDeflateMostOutput : ZThreadedWholeLimit;
            outcome = DecodeWithLibDeflate(FRun, whole, most, Gzip());
        }
        if (outcome == Outcome::TooLarge && IsalAllowed()) {
            FRun.Source.Rewind();
            int header = Z_OK;
            outcome = DecodeWithIsal(FRun, header, Gzip());
            if (header != Z_OK)
                return header;
            if (outcome == Outcome::Refused && !LetOutputGo())
                return Stopped;
        }
        if (outcome == Outcome::Accepted)
            return Z_OK;
        if (outcome == Outcome::Stopped)
            return Stopped;
        FRun.Source.Rewind();
        return DecodeWithZlib();
    }

    // A streamed source that the calling thread checks: true with the
    // run's Result, false where zlib's inflate is to decode it from its
    // start, read again.
    bool DecodedStreamedWithIsal(int& Result)
    {
        int header = Z_OK;
        const Outcome outcome = DecodeWithIsal(FRun, header, Gzip());
        Result = header != Z_OK ? header : outcome == Outcome::Accepted ? Z_OK : Stopped;
        if (header != Z_OK || outcome == Outcome::Accepted || outcome == Outcome::Stopped)
            return true;
        if (FRun.IntoBlock)
            FRun.WholeOut.Discard();
        FChannel.Restart();
        FRun.Source.Rewind();
        return false;
    }

    int DecodeWithZlib()
    {
        if (Gzip())
            return ZlibEngine().StreamGzip(FRun);
        ZlibEngine zlib;
        const int header = zlib.Begin(FRun);
        return header == Z_OK ? zlib.Stream(FRun, FChannel.NewOutput()) : header;
    }

    // A refused decoding into WholeOut may have filled much of it: its
    // pages go back to the system (when it runs short) while zlib's inflate
    // decodes the stream again, into pieces. One in pieces may have handed
    // some over, which the calling thread has written or will write: it
    // learns, after them, that the output starts over.
    bool LetOutputGo()
    {
        if (FRun.IntoBlock) {
            FRun.WholeOut.Discard();
            return true;
        }
        Piece over;
        over.StartsOver = true;
        return FChannel.PushOutput(std::move(over));
    }

    PieceChannel FChannel;
    EngineRun FRun;  // the worker's alone
    TMemoryBlock& FWholeIn;
    const Engines FEngines;
    std::atomic<bool> FWholeOutHanded{false};
    std::atomic<bool> FGzip{false};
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

// Writes a piece of streamed output to Dest, but for the first Skip bytes
// of it (taken off Skip), and adds it to Adler (unless the worker has
// checked it), pumping between parts small enough that each takes well
// under a millisecond.
void WriteStreamed(TStream* Dest, const Piece& P, uLong& Adler, int64_t& Skip)
{
    constexpr size_t Part = 256 << 10;
    for (size_t at = 0; at < P.Size; at += Part) {
        const size_t count = std::min(Part, P.Size - at);
        if (!P.Summed)
            Adler = adler32_z(Adler, P.Data + at, count);
        const auto skipped = size_t(std::min<int64_t>(Skip, int64_t(count)));
        Skip -= int64_t(skipped);
        WritePumped(Dest, P.Data + at + skipped, int64_t(count - skipped));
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
    tzends::Resize(Dest, Dest->Position() + int64_t(P.Size));  // size Dest once
    WritePumped(Dest, P.Data, int64_t(P.Size));
    return false;
}

// The calling thread's check of the deflate data after the header of
// HeaderSize bytes (zlib's, or a gzip member's), which a trailer of
// TrailerSize bytes ends: of a whole source, which the decoder keeps, or
// of the pieces of a streamed one as they are read.
class SourceCheck {
public:
    void Whole(const Piece& Source, size_t HeaderSize, size_t TrailerSize)
    {
        if (Source.Size > HeaderSize)
            FCheck = std::make_unique<DeflateCheck>(Source.Data + HeaderSize, Source.Size - HeaderSize);
        FWhole = true;
        Frame(HeaderSize, TrailerSize);
    }
    void Streamed(size_t HeaderSize, size_t TrailerSize)
    {
        FCheck = std::make_unique<DeflateCheck>();
        FHeader = HeaderSize;
        Frame(HeaderSize, TrailerSize);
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
    // source (the header and trailer included) read what zlib would.
    bool Agrees(size_t Taken) const
    {
        size_t taken = 0;
        return FCheck && FCheck->Passed(taken) && FHeaderSize + taken + FTrailerSize == Taken;
    }
    bool Over() const { return !FCheck || FCheck->Over(); }
    void Advance() { FCheck->Advance(CheckStep); }

private:
    void Frame(size_t HeaderSize, size_t TrailerSize)
    {
        FHeaderSize = HeaderSize;
        FTrailerSize = TrailerSize;
    }

    std::unique_ptr<DeflateCheck> FCheck;
    bool FWhole = false;
    size_t FHeader = 0;  // bytes of the header still to come
    size_t FHeaderSize = 0;
    size_t FTrailerSize = 0;
};

// The calling thread's side of a run: it reads the source, checks its
// structure, writes the output and pumps, until the worker is through.
class CallingSide {
public:
    CallingSide(TStream* Source, TStream* Dest, int64_t SourceSize, const std::atomic<bool>& Cancel,
                TMemoryBlock& WholeIn, TMemoryBlock& WholeOut, Decoder& Worker, Engines Allowed,
                TZFormat Format)
        : FSource(Source), FDest(Dest), FSize(SourceSize), FCancel(Cancel), FWholeIn(WholeIn),
          FWholeOut(WholeOut), FWorker(Worker), FChannel(Worker.Channel()), FEngines(Allowed), FFormat(Format)
    {}

    // The run's result.
    int Run()
    {
        // The first pump call comes before the worker has any source, as
        // it does where the source is read in pieces: a plain memory
        // stream's is handed over at once.
        ProcessMessages();
        if (FCancel)
            return ZCancelled;
        const int begun = Begin();
        if (begun != Z_OK)
            return begun;
        for (;;) {
            ProcessMessages();
            if (FCancel)
                return ZCancelled;
            if (FChannel.TakeRestart()) {
                ReadAgain();
                continue;
            }
            if (!FSourceEnded && FChannel.InputRoom() && FCheck.Room()) {
                if (!ReadOn(true))
                    return Z_MEM_ERROR;
                continue;
            }
            // While a decoder decodes, this thread checks the source.
            const bool checking = FCheck.Step(FChannel.DecodingWhole());
            Piece out;
            if (FChannel.PopOutput(out, checking ? std::chrono::microseconds(0) : PumpSlice)) {
                const int taken = Take(std::move(out));
                if (taken != Z_OK)
                    return taken;
                continue;
            }
            int result;
            if (FChannel.Finished(result))
                return Concluded(result);
        }
    }

    // Once the run has succeeded, the decoder having taken Used bytes of
    // the source: what follows them, read again where the source can seek,
    // else as far as it was read, and then to its end. Z_OK, or ZCancelled
    // for a cancel while the rest is read.
    int Trailed(int64_t Used, TZTrailing& Trailing)
    {
        if (tzends::Seekable(FSource)) {
            FSource->SetPosition(Used);
        } else {
            Trailing.Bytes = std::max<int64_t>(0, FRead - Used);
            Trailing.AllZero = FLastNonZero < Used;
        }
        return tztrail::AddRest(FSource, Trailing, FCancel) ? Z_OK : ZCancelled;
    }

private:
    // A gzip header that zlib would not take, or that the first piece does
    // not hold whole, goes unchecked: the decoders' outputs then never
    // stand, and zlib's inflate decides.
    bool Checked() const { return FEngines != Engines::Zlib && (!FGzip || FGzipHeader != 0); }
    size_t HeaderSize() const { return FGzip ? FGzipHeader : ZlibHeaderSize; }
    size_t TrailerSize() const { return FGzip ? tzgzip::TrailerSize : ZlibTrailerSize; }

    // Whether the source is gzip, told or seen in its First bytes, and
    // the length of its header; the worker learns it before it takes the
    // first piece.
    void SetFraming(const Piece& First)
    {
        FGzip =
            FFormat == TZFormat::Gzip || (FFormat == TZFormat::Detect && First.Size >= 2 &&
                                          First.Data[0] == tzgzip::Magic1 && First.Data[1] == tzgzip::Magic2);
        if (!FGzip)
            return;
        FWorker.ReadsGzip();
        if (!First || !tzgzip::ParseHeader(First.Data, First.Size, FGzipHeader))
            FGzipHeader = 0;
    }

    // A source of known size up to ZThreadedWholeLimit is read whole, but
    // for one that IsalReadsAsItComes; the check of the others follows
    // their reading where ISA-L decodes them.
    int Begin()
    {
        if (FSize >= 0 && FSize <= ZThreadedWholeLimit && !IsalReadsAsItComes())
            return ReadWhole();
        if (!tzends::Seekable(FSource))
            return ReadUnsized();
        Piece first;
        if (FFormat != TZFormat::Zlib && !ReadPiece(FSource, InPiece, first))
            return Z_MEM_ERROR;
        SetFraming(first);
        if (Checked() && FEngines != Engines::NoIsal && IsalBuiltIn) {
            FCheck.Streamed(HeaderSize(), TrailerSize());
            FChannel.CheckStreamed();
        }
        if (first)
            Pass(std::move(first), true);
        return Z_OK;
    }

    bool IsalMayDecode() const
    {
        return IsalBuiltIn && (FEngines == Engines::Auto || FEngines == Engines::Isal);
    }

    // A source beyond libdeflate's share that has to be read (a file, not a
    // plain memory stream): ISA-L would decode it whole anyway, so it
    // streams, and the decoding starts with the first piece read rather
    // than after the last.
    bool IsalReadsAsItComes() const
    {
        return FSize > LibDeflateMost && IsalMayDecode() && tzends::Seekable(FSource) &&
               typeid(*FSource) != typeid(TMemoryStream);
    }

    // Reads the source whole, in pieces with pump calls between them.
    // Should it hold more than its size said, the rest streams after it.
    // A plain memory stream is not read at all: the decoder and the check
    // take its memory as it is, which nothing changes while the run holds
    // the stream, so the decoding starts at once and no copy is kept.
    int ReadWhole()
    {
        if (FSize > 0 && typeid(*FSource) == typeid(TMemoryStream)) {
            TakeWholeMemory(*static_cast<TMemoryStream*>(FSource));
            return Z_OK;
        }
        Piece whole = Piece::In(FWholeIn, size_t(FSize));
        if (!whole)
            return Z_MEM_ERROR;
        while (whole.Size < size_t(FSize)) {
            ProcessMessages();
            if (FCancel)
                return ZCancelled;
            const int64_t n = ReadFully(FSource, whole.Data + whole.Size,
                                        std::min<int64_t>(FSize - int64_t(whole.Size), InPiece));
            if (n == 0)
                break;
            whole.Size += size_t(n);
        }
        return PassWhole(std::move(whole));
    }

    // A source that cannot tell its size (a pipe) is read into memory
    // that grows with it, up to ZThreadedWholeLimit bytes: one that ends
    // there is a whole source, which every decoder may read again from
    // memory; the rest of a longer one streams after those bytes, to
    // zlib's inflate alone, which needs no second reading. Where ISA-L may
    // decode it, only a source that ends within libdeflate's share is read
    // whole: a longer one streams to ISA-L as it comes (StreamKept).
    int ReadUnsized()
    {
        const bool streams = IsalMayDecode();
        size_t size = 0;
        bool ended = false;
        int read = ReadKept(size, streams ? size_t(LibDeflateMost) : size_t(ZThreadedWholeLimit), ended);
        if (read != Z_OK)
            return read;
        if (!ended && streams && FWholeIn.Reserve(size_t(ZThreadedWholeLimit)))
            return StreamKept(size);
        if (!ended && streams && (read = ReadKept(size, size_t(ZThreadedWholeLimit), ended)) != Z_OK)
            return read;
        Piece whole;
        whole.Data = FWholeIn.Data();
        whole.Size = size;
        whole.Capacity = FWholeIn.Capacity();
        return PassWhole(std::move(whole));
    }

    // Reads the source into FWholeIn from Size on, until it holds UpTo
    // bytes or the source Ended.
    int ReadKept(size_t& Size, size_t UpTo, bool& Ended)
    {
        while (Size < UpTo) {
            ProcessMessages();
            if (FCancel)
                return ZCancelled;
            const size_t room = std::min(UpTo, std::max(2 * Size, size_t(InPiece)));
            if (!FWholeIn.Reserve(room))
                return Z_MEM_ERROR;
            // Never more than the room: the read past the end of a source
            // that has ended takes no bytes, but the buffer it is given must
            // still be memory that can be written (Windows checks it).
            const int64_t n =
                ReadFully(FSource, FWholeIn.Data() + Size, std::min<int64_t>(int64_t(room - Size), InPiece));
            Size += size_t(n);
            if (n == 0) {
                Ended = true;
                break;
            }
        }
        return Z_OK;
    }

    // Streams a source that cannot seek, of which FWholeIn holds the first
    // Size bytes and has room for ZThreadedWholeLimit, so that its pieces
    // stay where they are. What ISA-L decodes is kept there up to that
    // limit: zlib's inflate reads it again from memory where ISA-L's output
    // does not stand (see NextPiece).
    int StreamKept(size_t Size)
    {
        Piece first = Kept(0, Size);
        SetFraming(first);
        FKept = FReplayAt = Size;
        if (Checked()) {
            FCheck.Streamed(HeaderSize(), TrailerSize());
            FChannel.CheckStreamed();
            FKeeping = true;
        }
        Pass(std::move(first), true);
        return Z_OK;
    }

    // Bytes of FWholeIn, as a piece that is not its own.
    Piece Kept(size_t At, size_t Size) const
    {
        Piece p;
        p.Data = FWholeIn.Data() + At;
        p.Size = p.Capacity = Size;
        return p;
    }

    // The next piece of a streamed source: read again from the copy kept,
    // or read from the source (into the copy while it is kept); false when
    // memory is short. A source longer than the copy can hold cannot be
    // read again: ISA-L is told that it ends there, its output is refused
    // (Take), and the piece past the copy waits for zlib's reading.
    bool NextPiece(Piece& P)
    {
        if (FReplayAt < FKept) {
            P = Kept(FReplayAt, std::min(FKept - FReplayAt, size_t(InPiece)));
            FReplayAt += P.Size;
            return true;
        }
        if (FHeldBack) {
            P = std::move(FHeldBack);
            FHeldBack = Piece();
            return true;
        }
        if (FKeeping && FKept < size_t(ZThreadedWholeLimit)) {
            const size_t n = size_t(ReadFully(FSource, FWholeIn.Data() + FKept,
                                              std::min(size_t(ZThreadedWholeLimit) - FKept, size_t(InPiece))));
            P = Kept(FKept, n);
            FKept += n;
            FReplayAt = FKept;
            return true;
        }
        if (!ReadPiece(FSource, InPiece, P))
            return false;
        if (FKeeping && P.Size != 0) {
            FKeeping = false;
            FBeyondKept = true;
            FHeldBack = std::move(P);
            P = Kept(FKept, 0);
        }
        return true;
    }

    // Hands over a source read whole, and the piece after it where it goes
    // on: Z_OK, or Z_MEM_ERROR when memory is short.
    int PassWhole(Piece Whole)
    {
        Piece more;
        if (!ReadPiece(FSource, InPiece, more))
            return Z_MEM_ERROR;
        Note(Whole);
        Note(more);
        FSourceEnded = more.Size == 0;
        SetFraming(Whole);
        if (FSourceEnded && Checked())
            FCheck.Whole(Whole, HeaderSize(), TrailerSize());
        FChannel.PushInput(std::move(Whole), FSourceEnded);
        if (!FSourceEnded)
            FChannel.PushInput(std::move(more), false);
        return Z_OK;
    }

    void TakeWholeMemory(TMemoryStream& Source)
    {
        Piece whole;
        whole.Data = static_cast<uint8_t*>(Source.Memory());
        whole.Size = whole.Capacity = size_t(FSize);
        FSource->SetPosition(FSize);
        FSourceEnded = true;
        SetFraming(whole);
        if (Checked())
            FCheck.Whole(whole, HeaderSize(), TrailerSize());
        FChannel.PushInput(std::move(whole), true);
    }

    // Reads the next piece of a streamed source, for the check and, if
    // Decoded, the decoder; false when memory is short.
    bool ReadOn(bool Decoded)
    {
        Piece p;
        if (!NextPiece(p))
            return false;
        Pass(std::move(p), Decoded);
        return true;
    }

    // A piece just read goes to the check and, if Decoded, the decoder.
    void Pass(Piece P, bool Decoded)
    {
        Note(P);
        FSourceEnded = P.Size == 0;
        FCheck.Feed(P, FSourceEnded);
        if (Decoded)
            FChannel.PushInput(std::move(P), FSourceEnded);
    }

    // Counts a piece of a streamed source, as far as Trailed needs it.
    void Note(const Piece& P)
    {
        for (size_t at = P.Size; at > 0; --at)
            if (P.Data[at - 1] != 0) {
                FLastNonZero = FRead + int64_t(at - 1);
                break;
            }
        FRead += int64_t(P.Size);
    }

    // zlib's inflate decodes the stream from its start, and decides.
    void ReadAgain()
    {
        FRead = 0;
        FLastNonZero = -1;
        if (tzends::Seekable(FSource)) {
            FSource->SetPosition(0);
        } else {
            FReplayAt = 0;
            FKeeping = false;
        }
        FSourceEnded = false;
        FCheck.Drop();
        EmptyDest();
    }

    // Output that went into a pipe cannot be taken back. It is the start of
    // what zlib's inflate, decoding again from the start, makes (both
    // decoders follow the format, and where they part, zlib refuses and the
    // result says so): that many bytes of the new output are not written
    // again.
    void EmptyDest()
    {
        if (tzends::Seekable(FDest)) {
            FDest->SetSize(0);
            FDest->SetPosition(0);
        } else {
            FSkip = FDest->Position() - FDestStart;
        }
        FAdler = adler32(0, nullptr, 0);
    }

    // Writes a piece of output, or judges a whole output first; Z_OK, or
    // the run's result where it ends.
    int Take(Piece Out)
    {
        if (Out.StartsOver) {
            EmptyDest();
            return Z_OK;
        }
        if (Out.WholeTaken == 0) {
            WriteStreamed(FDest, Out, FAdler, FSkip);
            FChannel.Recycle(std::move(Out));
            return Z_OK;
        }
        const int walked = WalkCheckToEnd();
        if (walked != Z_OK)
            return walked;
        const bool accepted = !FBeyondKept && FCheck.Agrees(Out.WholeTaken);
        FChannel.Verdict(accepted);
        if (!accepted) {
            EmptyDest();  // the worker goes on with zlib's inflate from the start
            return Z_OK;
        }
        if (Out && WriteWhole(FDest, Out, FWholeOut))
            FWorker.HandedOver();
        FChannel.Recycle(std::move(Out));
        return Z_OK;
    }

    // The walk to its end, on data read for it alone where the decoder has
    // not needed all the source.
    int WalkCheckToEnd()
    {
        while (!FCheck.Over()) {
            if (FCheck.Hungry() && !FSourceEnded && !ReadOn(false))
                return Z_MEM_ERROR;
            FCheck.Advance();
            ProcessMessages();
            if (FCancel)
                return ZCancelled;
        }
        return Z_OK;
    }

    int Concluded(int Result) const
    {
        uint32_t trailer;
        if (Result == Z_OK && FChannel.Trailer(trailer) && trailer != FAdler)
            return Z_DATA_ERROR;  // zlib: incorrect data check
        return Result;
    }

    TStream* const FSource;
    TStream* const FDest;
    const int64_t FSize;
    const std::atomic<bool>& FCancel;
    TMemoryBlock& FWholeIn;
    TMemoryBlock& FWholeOut;
    Decoder& FWorker;
    PieceChannel& FChannel;
    const Engines FEngines;
    const TZFormat FFormat;
    bool FGzip = false;
    size_t FGzipHeader = 0;  // the gzip header's length; 0 where it goes unchecked
    bool FSourceEnded = false;
    SourceCheck FCheck;
    uLong FAdler = adler32(0, nullptr, 0);  // of the streamed output
    const int64_t FDestStart = FDest->Position();
    int64_t FSkip = 0;          // bytes of the output that a pipe has had already
    int64_t FRead = 0;          // bytes of a streamed source read so far
    int64_t FLastNonZero = -1;  // where the last of them that is not 0 stands
    // A streamed source that cannot seek (StreamKept): the bytes of it
    // kept in FWholeIn, whether all read so far are, where a reading again
    // stands in them, whether the source went on beyond them, and the
    // first piece read past them.
    size_t FKept = 0;
    bool FKeeping = false;
    size_t FReplayAt = 0;
    bool FBeyondKept = false;
    Piece FHeldBack;
};

}  // namespace

TZLibThreadedDecompressionStream::TZLibThreadedDecompressionStream() = default;

TZLibThreadedDecompressionStream::~TZLibThreadedDecompressionStream()
{
    tztrail::Forget(this);
}

TZTrailing TZLibThreadedDecompressionStream::GetTrailing() const
{
    return tztrail::Kept(this);
}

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
    return EngineVersions();
}

int TZLibThreadedDecompressionStream::Decompress(TStream* Source, TStream* Dest)
{
    return Decompress(Source, Dest, TZFormat::Zlib);
}

int TZLibThreadedDecompressionStream::Decompress(TStream* Source, TStream* Dest, TZFormat Format)
{
    if (!tzgzip::KnownFormat(Format))
        return Z_STREAM_ERROR;
    RunGate gate(Source, Dest, FRunning);
    if (!gate.Entered())
        return Z_STREAM_ERROR;
    tztrail::Forget(this);
    tzrun::Start(Source, Dest, FCancel);
    FDone = 0;
    FSourceSize = tzrun::SourceSize(Source);
    TZTrailing trailing;
    int result = RunDecoder(Source, Dest, Format, trailing);
    // A cancel from the pump calls while the worker ends still counts.
    if (result == Z_OK && FCancel)
        result = ZCancelled;
    if (result == Z_OK)
        tztrail::Keep(this, trailing);
    return Conclude(result, Source, Dest);
}

int TZLibThreadedDecompressionStream::RunDecoder(TStream* Source, TStream* Dest, TZFormat Format,
                                                 TZTrailing& Trailing)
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
    CallingSide side(Source, Dest, FSourceSize, FCancel, FWholeIn, FWholeOut, decoder, engines, Format);
    const int result = EndingWorkers(decoder, [&side] { return side.Run(); });
    return result == Z_OK ? side.Trailed(FDone, Trailing) : result;
}
