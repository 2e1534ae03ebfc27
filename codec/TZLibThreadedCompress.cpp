// The parallel compressor. The source is cut into blocks of
// ZThreadedBlockSize bytes; each block is compressed on its own as raw
// deflate data and ended with an empty stored block, as a sync flush ends
// it, which leaves the data at a byte boundary: the blocks' outputs then
// join into one deflate stream. The last block is finished instead. The run
// writes the zlib header itself and the Adler-32 of the whole, combined from
// the blocks' own; or, for gzip, the gzip header and the CRC-32 of the
// whole, combined from the blocks' own as well, and the length.
//
// libdeflate compresses a block in about half of zlib's time, to no more
// bytes (see BlockLevel), but it knows no dictionary and finishes every
// stream it makes: the splice (DeflateSplice.h) then clears the final bit of
// its last deflate block and appends the empty stored block. Without
// libdeflate, zlib's deflate compresses each block primed with the 32 KiB
// before it as its dictionary, so that matches reach back across the cut as
// they would in one stream, and its sync flush ends the block.
//
// The calling thread reads the blocks into a ring of slots, hands them to
// the workers and writes the finished ones in order; the ring bounds the
// memory and how far reading runs ahead of writing. The last worker to
// leave a run offers the ring's memory back to the system, which takes
// longer than the pump may wait, while the calling thread pumps.
#include <memory>
#include <new>
#include <typeinfo>

#include "GzipFraming.h"
#include "TZLIB.h"
#include "ThreadedRun.h"

#ifdef TZLIB_COMPRESS_LIBDEFLATE
#include <libdeflate.h>

#include "DeflateSplice.h"
#endif

namespace {

using namespace tzrun;
using namespace tzthreaded;

constexpr int Window = 32768;  // deflate's window: the dictionary of a block

#ifdef TZLIB_COMPRESS_LIBDEFLATE
constexpr bool Dictionaries = false;
#else
constexpr bool Dictionaries = true;
#endif

// Input a worker gives deflate per call; it looks for a stop between calls,
// so this bounds how long a cancelled run waits for its workers.
constexpr int FeedPiece = 16384;

// A block and its output, in the run's arena. The input has room for the
// dictionary in front of the data, copied from the end of the block before.
struct Block {
    uint8_t* In = nullptr;   // Window + ZThreadedBlockSize bytes
    uint8_t* Out = nullptr;  // OutRoom bytes
    int DictSize = 0;
    int DataSize = 0;
    bool Last = false;
    bool Crc = false;  // the block's check is a CRC-32 (gzip), else an Adler-32
    // Set by the worker that compressed the block, before Finished.
    size_t OutSize = 0;
    uLong Check = 0;
    int Result = Z_OK;
    // The number of the last block finished in this slot.
    std::atomic<int64_t> Finished{-1};

    const uint8_t* Data() const { return In + Window; }
    uint8_t* Data() { return In + Window; }
};

// Room for a block's output: deflateBound() of a whole block at any level
// (compressBound's figure), with ample room for the closing flush; and
// libdeflate's bound for any level, with room for the splice.
#ifdef TZLIB_COMPRESS_LIBDEFLATE
const size_t OutRoom =
    std::max<size_t>(compressBound(uLong(ZThreadedBlockSize)) + 1024,
                     libdeflate_deflate_compress_bound(nullptr, ZThreadedBlockSize) + JoinRoom);
#else
const size_t OutRoom = compressBound(uLong(ZThreadedBlockSize)) + 1024;
#endif

// A slot of the arena: a block's input and output, in whole pages.
const size_t SlotBytes = (Window + size_t(ZThreadedBlockSize) + OutRoom + 4095) / 4096 * 4096;

// One worker's deflate state, set up once for all the blocks it takes.
class Deflater {
public:
    explicit Deflater(int Level) { FInit = deflateInit2(&FZ, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater()
    {
        if (FInit == Z_OK)
            deflateEnd(&FZ);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses the block into its Out; the result is a zlib code, or
    // ZCancelled when Stop was seen first.
    int Compress(Block& B, const std::atomic<bool>& Stop)
    {
        if (FInit != Z_OK)
            return FInit;
        int err = deflateReset(&FZ);
        if (err == Z_OK && B.DictSize > 0)
            err = deflateSetDictionary(&FZ, B.Data() - B.DictSize, uInt(B.DictSize));
        if (err != Z_OK)
            return err;
        err = Deflate(B, Stop);
        B.Check =
            B.Crc ? crc32_z(0, B.Data(), size_t(B.DataSize)) : adler32_z(1, B.Data(), size_t(B.DataSize));
        return err;
    }

private:
    int Deflate(Block& B, const std::atomic<bool>& Stop)
    {
        const uint8_t* next = B.Data();
        int remaining = B.DataSize;
        const int ending = B.Last ? Z_FINISH : Z_SYNC_FLUSH;
        FZ.avail_in = 0;
        FZ.next_out = B.Out;
        FZ.avail_out = uInt(OutRoom);
        for (;;) {
            if (Stop)
                return ZCancelled;
            if (FZ.avail_in == 0 && remaining > 0) {
                const int n = std::min(remaining, FeedPiece);
                FZ.next_in = const_cast<Bytef*>(next);
                FZ.avail_in = uInt(n);
                next += n;
                remaining -= n;
            }
            if (FZ.avail_out == 0)
                return Z_STREAM_ERROR;  // beyond deflate's own bound: not expected
            const int err = deflate(&FZ, remaining > 0 ? Z_NO_FLUSH : ending);
            if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR)
                return err;
            // A flush is complete once deflate leaves output room unused.
            if (remaining == 0 && FZ.avail_in == 0 && FZ.avail_out != 0)
                break;
        }
        B.OutSize = OutRoom - FZ.avail_out;
        return Z_OK;
    }

    z_stream FZ{};
    int FInit;
};

#ifdef TZLIB_COMPRESS_LIBDEFLATE
// One worker's libdeflate compressor, set up once for all the blocks it
// takes. A block is one call, which no stop interrupts.
class BlockCompressor {
public:
    explicit BlockCompressor(int Level) : FCompressor(libdeflate_alloc_compressor(BlockLevel(Level))) {}
    ~BlockCompressor() { libdeflate_free_compressor(FCompressor); }
    BlockCompressor(const BlockCompressor&) = delete;
    BlockCompressor& operator=(const BlockCompressor&) = delete;

    int Compress(Block& B, const std::atomic<bool>& Stop)
    {
        if (FCompressor == nullptr)
            return Z_MEM_ERROR;
        if (Stop)
            return ZCancelled;
        size_t size;
        if (B.DataSize == 0) {
            // Only the last block is empty: zlib's final fixed block of
            // nothing, shorter than libdeflate's stored one.
            B.Out[0] = 0x03;
            B.Out[1] = 0x00;
            size = 2;
        } else {
            size = libdeflate_deflate_compress(FCompressor, B.Data(), size_t(B.DataSize), B.Out,
                                               OutRoom - JoinRoom);
        }
        // Neither beyond libdeflate's own bound nor a walk that fails on
        // libdeflate's own output is expected.
        if (size != 0 && !B.Last)
            size = MakeJoinable(B.Out, size);
        if (size == 0)
            return Z_STREAM_ERROR;
        B.OutSize = size;
        B.Check = B.Crc ? libdeflate_crc32(0, B.Data(), size_t(B.DataSize))
                        : libdeflate_adler32(1, B.Data(), size_t(B.DataSize));
        return Z_OK;
    }

private:
    libdeflate_compressor* FCompressor;
};
#else
using BlockCompressor = Deflater;
#endif

// The workers of one run. The calling thread hands out blocks by number:
// block N is in slot N % ring size, and a worker takes the lowest number
// handed out and not yet taken. No lock: see Signal.
class Crew {
public:
    // Arena holds the ring's slots; its memory is offered back (Discard)
    // once the workers have left.
    Crew(std::vector<Block>& Ring, TMemoryBlock& Arena, int Level, int MaxWorkers)
        : FRing(Ring), FArena(Arena), FLevel(Level), FMaxWorkers(MaxWorkers)
    {}
    ~Crew()
    {
        Stop();
        FWorkers.JoinAll();
        if (!FOfferedBack)
            FArena.Discard();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Stops the workers and joins them, pumping until they have finished
    // the piece they are compressing (see JoinPumped).
    std::exception_ptr End()
    {
        Stop();
        return JoinPumped(FWorkers);
    }

    // Hands out block Number, whose slot the caller has filled, starting one
    // more worker while there are fewer than blocks handed out and than the
    // run may have. False when no worker runs at all.
    bool Submit(int64_t Number)
    {
        FHandedOut.store(Number + 1, std::memory_order_release);
        FWork.Notify(Signal::One);
        if (FWorkers.Count() < FMaxWorkers && FWorkers.Count() <= Number) {
            FServing.fetch_add(1, std::memory_order_relaxed);
            if (!FWorkers.Start([this] { Serve(); }, true))
                FServing.fetch_sub(1, std::memory_order_relaxed);
        }
        return FWorkers.Count() > 0;
    }

    // Waits at most one pump slice for block Number to be finished.
    bool WaitFinished(int64_t Number)
    {
        const std::atomic<int64_t>& finished = Slot(Number).Finished;
        const uint32_t seen = FFinished.Value();
        if (finished.load(std::memory_order_acquire) == Number)
            return true;
        FFinished.WaitFor(seen, PumpSlice);
        return finished.load(std::memory_order_acquire) == Number;
    }

private:
    Block& Slot(int64_t Number) { return FRing[size_t(Number % int64_t(FRing.size()))]; }

    void Stop()
    {
        FStop = true;
        FWork.Notify(Signal::All);
    }

    void Serve()
    {
        {
            BlockCompressor compressor(FLevel);
            int64_t number;
            while (Take(number)) {
                Block& block = Slot(number);
                block.Result = Work(compressor, block);
                block.Finished.store(number, std::memory_order_release);
                FFinished.Notify(Signal::One);
            }
        }
        // Workers leave only once stopped, when the calling thread is done
        // with the ring and starts none any more: the last one to leave is
        // the last to touch it.
        if (FServing.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            FArena.Discard();
            FOfferedBack = true;
        }
    }

    // The next block handed out and not taken; false on stop.
    bool Take(int64_t& Number)
    {
        for (;;) {
            const uint32_t seen = FWork.Value();
            if (FStop)
                return false;
            int64_t next = FTaken.load();
            while (next < FHandedOut.load(std::memory_order_acquire))
                if (FTaken.compare_exchange_weak(next, next + 1)) {
                    Number = next;
                    return true;
                }
            FWork.Wait(seen);
        }
    }

    int Work(BlockCompressor& C, Block& B)
    {
        try {
            return C.Compress(B, FStop);
        } catch (const std::bad_alloc&) {
            return Z_MEM_ERROR;
        }
    }

    std::vector<Block>& FRing;
    TMemoryBlock& FArena;
    const int FLevel;
    const int FMaxWorkers;
    std::atomic<int> FServing{0};  // workers started that have not left
    bool FOfferedBack = false;     // the arena, by the last worker to leave
    std::atomic<int64_t> FHandedOut{0};
    std::atomic<int64_t> FTaken{0};
    std::atomic<bool> FStop{false};
    Signal FWork;      // to the workers: a block handed out, or stop
    Signal FFinished;  // to the calling thread: a block finished
    Workers FWorkers;
};

// The zlib header (RFC 1950) that deflate writes at this level: 32 KiB
// window, no dictionary, the level's class in FLEVEL.
void WriteHeader(TStream* Dest, int Level)
{
    const unsigned flevel = Level < 2 ? 0 : Level < 6 ? 1 : Level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31 - header % 31;
    const uint8_t bytes[2] = {uint8_t(header >> 8), uint8_t(header)};
    Dest->WriteBuffer(bytes, 2);
}

void WriteGzipHeader(TStream* Dest, int Level)
{
    uint8_t bytes[tzgzip::HeaderSize];
    tzgzip::WriteHeader(bytes, Level);
    Dest->WriteBuffer(bytes, sizeof bytes);
}

void WriteGzipTrailer(TStream* Dest, uLong Crc, uint64_t Length)
{
    uint8_t bytes[tzgzip::TrailerSize];
    tzgzip::WriteTrailer(bytes, Crc, Length);
    Dest->WriteBuffer(bytes, sizeof bytes);
}

void WriteTrailer(TStream* Dest, uLong Adler)
{
    const uint8_t bytes[4] = {uint8_t(Adler >> 24), uint8_t(Adler >> 16), uint8_t(Adler >> 8),
                              uint8_t(Adler)};
    Dest->WriteBuffer(bytes, 4);
}

int WorkerCount(int Threads)
{
    if (Threads <= 0)
        Threads = AvailableCpus();
    return std::clamp(Threads, 1, ZThreadedMostThreads);
}

// The workers of one run: no more than the CPUs, for a worker more only
// takes turns with the others, and where there are more than two, one
// fewer, left to the calling thread: a worker that holds the pump thread's
// CPU keeps it for the rest of its time slice whatever its niceness, while
// one worker less costs a fifteenth of the speed on fifteen. On two CPUs,
// half the speed would be too high a price.
int RunWorkers(int Threads)
{
    const int cpus = AvailableCpus();
    return std::min(Threads, cpus > 2 ? cpus - 1 : cpus);
}

// The slots of one run's ring. Twice the workers keeps every worker busy
// while the calling thread waits for the oldest block; two more cover
// reading and writing. A source that says how large it is needs no more
// than its blocks (the last one short or empty), and two at least, so that
// a block's dictionary is still in the slot before when Size() said too
// little.
size_t RingSlots(int Workers, int64_t SourceSize)
{
    const int64_t most = 2 * int64_t(Workers) + 2;
    if (SourceSize <= 0)
        return size_t(most);  // an empty source, or one that cannot tell
    return size_t(std::clamp<int64_t>(SourceSize / ZThreadedBlockSize + 1, 2, most));
}

// The most output a source of SourceSize bytes can give: each block's
// bound, with the framing's header and trailer.
int64_t OutputBound(int64_t SourceSize)
{
    const int64_t blocks = SourceSize / ZThreadedBlockSize + 1;
    return blocks * int64_t(OutRoom) + 64;
}

// Gives a plain memory stream as Dest room for the whole output before the
// workers start. Grown later, while they run, its block would move in the
// address space (tzsys::GrowPages), and every CPU that runs a worker would
// have to drop the old mappings: one long system call of the calling
// thread, with no pump call. The room is address space, not memory: pages
// are taken only as they are written. Without it Dest grows as before.
void MakeRoomForOutput(TStream* Dest, int64_t SourceSize)
{
    if (SourceSize <= 0 || typeid(*Dest) != typeid(TMemoryStream))
        return;
    auto& dest = *static_cast<TMemoryStream*>(Dest);
    const int64_t bound = OutputBound(SourceSize);
    TMemoryBlock room;
    dest.SwapMemory(room, 0);
    if (room.Capacity() < uint64_t(bound) && uint64_t(bound) < SIZE_MAX / 2)
        (void)room.Reserve(size_t(bound));
    dest.SwapMemory(room, 0);
}

}  // namespace

TZLibThreadedCompressionStream::TZLibThreadedCompressionStream(int Threads) : FThreads(WorkerCount(Threads))
{}

TZLibThreadedCompressionStream::~TZLibThreadedCompressionStream() = default;

int TZLibThreadedCompressionStream::GetProgress()
{
    return Percent(FDone, FSourceSize);
}

const char* TZLibThreadedCompressionStream::GetVersion()
{
    return zlibVersion();
}

int TZLibThreadedCompressionStream::Compress(TStream* Source, TStream* Dest, int Level)
{
    return Compress(Source, Dest, Level, TZFormat::Zlib);
}

int TZLibThreadedCompressionStream::Compress(TStream* Source, TStream* Dest, int Level, TZFormat Format)
{
    if (Format != TZFormat::Zlib && Format != TZFormat::Gzip)
        return Z_STREAM_ERROR;
    RunGate gate(Source, Dest, FRunning);
    if (!gate.Entered())
        return Z_STREAM_ERROR;
    return tzrun::Compress(Source, Dest, Level, FCancel, [&](int Clamped) {
        FDone = 0;
        FSourceSize = tzrun::SourceSize(Source);
        return Conclude(RunBlocks(Source, Dest, Clamped, Format), Source, Dest);
    });
}

int TZLibThreadedCompressionStream::RunBlocks(TStream* Source, TStream* Dest, int Level, TZFormat Format)
{
    const bool gzip = Format == TZFormat::Gzip;
    const int workers = RunWorkers(FThreads);
    std::vector<Block> ring(RingSlots(workers, FSourceSize));
    if (!FArena.Reserve(ring.size() * SlotBytes))
        return Z_MEM_ERROR;
    uint8_t* arena = FArena.Data();
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i].In = arena + i * SlotBytes;
        ring[i].Out = ring[i].In + Window + ZThreadedBlockSize;
    }
    MakeRoomForOutput(Dest, FSourceSize);
    Crew crew(ring, FArena, Level, workers);
    return EndingWorkers(crew, [&]() -> int {
        int64_t read = 0;     // blocks read and handed out
        int64_t written = 0;  // blocks written to Dest
        bool sourceEnded = false;
        uLong check = gzip ? crc32(0, nullptr, 0) : adler32(0, nullptr, 0);
        uint64_t length = 0;

        if (gzip)
            WriteGzipHeader(Dest, Level);
        else
            WriteHeader(Dest, Level);
        for (;;) {
            ProcessMessages();
            if (FCancel)
                return ZCancelled;
            if (!sourceEnded && read - written < int64_t(ring.size())) {
                Block& block = ring[size_t(read % int64_t(ring.size()))];
                block.DictSize = 0;
                if (Dictionaries && read > 0) {
                    // The block before is whole (only the last can be short) and
                    // its slot is not reused before this one is read.
                    const Block& before = ring[size_t((read - 1) % int64_t(ring.size()))];
                    block.DictSize = Window;
                    std::copy(before.Data() + before.DataSize - Window, before.Data() + before.DataSize,
                              block.In);
                }
                block.DataSize = int(ReadFully(Source, block.Data(), ZThreadedBlockSize));
                // A source that ends on a block boundary gets an empty last block.
                block.Last = sourceEnded = block.DataSize < ZThreadedBlockSize;
                block.Crc = gzip;
                if (!crew.Submit(read++))
                    return Z_MEM_ERROR;
                continue;
            }
            Block& oldest = ring[size_t(written % int64_t(ring.size()))];
            if (written < read && crew.WaitFinished(written)) {
                if (oldest.Result != Z_OK)
                    return oldest.Result;
                WritePumped(Dest, oldest.Out, int64_t(oldest.OutSize));
                check = gzip ? crc32_combine(check, oldest.Check, z_off_t(oldest.DataSize))
                             : adler32_combine(check, oldest.Check, z_off_t(oldest.DataSize));
                length += uint64_t(oldest.DataSize);
                FDone += oldest.DataSize;
                ++written;
                if (oldest.Last)
                    break;
            }
        }
        if (gzip)
            WriteGzipTrailer(Dest, check, length);
        else
            WriteTrailer(Dest, check);
        return Z_OK;
    });
}
