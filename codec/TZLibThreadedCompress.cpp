// The parallel compressor. The source is cut into blocks of
// ZThreadedBlockSize bytes; each block is compressed on its own as raw
// deflate data, primed with the 32 KiB before it as its dictionary so that
// matches reach back across the cut as they would in one stream, and ended
// with a sync flush (an empty stored block), which leaves the data at a byte
// boundary: the blocks' outputs then join into one deflate stream. The last
// block is finished instead. The run writes the zlib header itself and the
// Adler-32 of the whole, combined from the blocks' own.
//
// The calling thread reads the blocks into a ring of slots, hands them to
// the workers and writes the finished ones in order; the ring bounds the
// memory and how far reading runs ahead of writing.
#include <deque>
#include <memory>
#include <new>

#include "TZLIB.h"
#include "ThreadedRun.h"

namespace {

using namespace tzthreaded;

constexpr int Window = 32768;  // deflate's window: the dictionary of a block

// Input a worker gives deflate per call; it looks for a stop between calls,
// so this bounds how long a cancelled run waits for its workers.
constexpr int FeedPiece = 16384;

// A block and its output. The input buffer has room for the dictionary in
// front of the data, copied from the end of the block before.
struct Block {
    std::vector<uint8_t> In;
    std::vector<uint8_t> Out;
    int DictSize = 0;
    int DataSize = 0;
    bool Last = false;
    // Set by the worker that compressed the block (under the crew's lock).
    size_t OutSize = 0;
    uLong Adler = 1;
    int Result = Z_OK;
    bool Done = false;

    const uint8_t* Data() const { return In.data() + Window; }
    uint8_t* Data() { return In.data() + Window; }
};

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
        B.Adler = adler32_z(1, B.Data(), size_t(B.DataSize));
        return err;
    }

private:
    int Deflate(Block& B, const std::atomic<bool>& Stop)
    {
        const uint8_t* next = B.Data();
        int remaining = B.DataSize;
        const int ending = B.Last ? Z_FINISH : Z_SYNC_FLUSH;
        FZ.avail_in = 0;
        FZ.next_out = B.Out.data();
        FZ.avail_out = uInt(B.Out.size());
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
                GrowOutput(B);
            const int err = deflate(&FZ, remaining > 0 ? Z_NO_FLUSH : ending);
            if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR)
                return err;
            // A flush is complete once deflate leaves output room unused.
            if (remaining == 0 && FZ.avail_in == 0 && FZ.avail_out != 0)
                break;
        }
        B.OutSize = B.Out.size() - FZ.avail_out;
        return Z_OK;
    }

    // deflateBound() covers a finished stream; a sync flush may add a few
    // bytes more. Not expected with the margin the slots have.
    void GrowOutput(Block& B)
    {
        const size_t used = B.Out.size();
        B.Out.resize(used * 2);
        FZ.next_out = B.Out.data() + used;
        FZ.avail_out = uInt(B.Out.size() - used);
    }

    z_stream FZ{};
    int FInit;
};

// The workers of one run and the queue of blocks they take from.
class Crew {
public:
    Crew(int Level, int MaxWorkers) : FLevel(Level), FMaxWorkers(MaxWorkers) {}
    ~Crew()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWork.notify_all();
        FWorkers.JoinAll();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Queues the block, starting one more worker while there are fewer
    // than blocks handed out and than the run may have. False when no worker
    // runs at all.
    bool Submit(Block& B)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            B.Done = false;
            FQueue.push_back(&B);
        }
        FWork.notify_one();
        if (FWorkers.Count() < FMaxWorkers && FWorkers.Count() < ++FSubmitted)
            FWorkers.Start([this] { Serve(); });
        return FWorkers.Count() > 0;
    }

    // Waits at most one pump slice for the block to be done.
    bool WaitDone(Block& B)
    {
        std::unique_lock<std::mutex> lock(FLock);
        return FFinished.wait_for(lock, PumpSlice, [&] { return B.Done; });
    }

private:
    void Serve()
    {
        Deflater deflater(FLevel);
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWork.wait(lock, [this] { return FStop || !FQueue.empty(); });
            if (FStop)
                return;
            Block* block = FQueue.front();
            FQueue.pop_front();
            lock.unlock();
            const int result = Work(deflater, *block);
            lock.lock();
            block->Result = result;
            block->Done = true;
            FFinished.notify_one();
        }
    }

    int Work(Deflater& D, Block& B)
    {
        try {
            return D.Compress(B, FStop);
        } catch (const std::bad_alloc&) {
            return Z_MEM_ERROR;
        }
    }

    const int FLevel;
    const int FMaxWorkers;
    int FSubmitted = 0;
    std::mutex FLock;
    std::condition_variable FWork;      // to the workers: a block queued, or stop
    std::condition_variable FFinished;  // to the calling thread: a block done
    std::deque<Block*> FQueue;
    std::atomic<bool> FStop{false};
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
    Dest->Write(bytes, 2);
}

void WriteTrailer(TStream* Dest, uLong Adler)
{
    const uint8_t bytes[4] = {uint8_t(Adler >> 24), uint8_t(Adler >> 16), uint8_t(Adler >> 8),
                              uint8_t(Adler)};
    Dest->Write(bytes, 4);
}

// Gives the slot its buffers on first use; false when memory is short.
bool Equip(Block& B)
{
    if (!B.In.empty())
        return true;
    try {
        B.In.resize(Window + size_t(ZThreadedBlockSize));
        // deflateBound() of a block at any level, with room for the flush.
        B.Out.resize(compressBound(uLong(ZThreadedBlockSize)) + 64);
        return true;
    } catch (const std::bad_alloc&) {
        B.In = {};
        B.Out = {};
        return false;
    }
}

int WorkerCount(int Threads)
{
    constexpr int Most = 512;
    if (Threads <= 0)
        Threads = int(std::thread::hardware_concurrency());
    return std::clamp(Threads, 1, Most);
}

}  // namespace

TZLibThreadedCompressionStream::TZLibThreadedCompressionStream(int Threads) : FThreads(WorkerCount(Threads))
{}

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
    if (!DistinctStreams(Source, Dest))
        return Z_STREAM_ERROR;
    RunGate gate(FRunning);
    if (!gate.Entered())
        return Z_STREAM_ERROR;

    Dest->SetSize(0);
    if (Level == 0) {
        Dest->CopyFrom(Source, 0);
        Source->SetPosition(0);
        Dest->SetPosition(0);
        return Z_OK;
    }
    Source->SetPosition(0);
    FCancel = false;
    FDone = 0;
    FSourceSize = Source->Size();
    return Conclude(RunBlocks(Source, Dest, ClampLevel(Level)), Source, Dest);
}

int TZLibThreadedCompressionStream::RunBlocks(TStream* Source, TStream* Dest, int Level)
{
    // Twice the workers keeps every worker busy while the calling thread
    // waits for the oldest block; two more cover reading and writing.
    std::vector<Block> ring(size_t(2 * FThreads + 2));
    Crew crew(Level, FThreads);
    int64_t read = 0;     // blocks read and handed out
    int64_t written = 0;  // blocks written to Dest
    bool sourceEnded = false;
    uLong adler = adler32(0, nullptr, 0);

    WriteHeader(Dest, Level);
    for (;;) {
        ProcessMessages();
        if (FCancel)
            return ZCancelled;
        if (!sourceEnded && read - written < int64_t(ring.size())) {
            Block& block = ring[size_t(read % int64_t(ring.size()))];
            if (!Equip(block))
                return Z_MEM_ERROR;
            block.DictSize = 0;
            if (read > 0) {
                // The block before is whole (only the last can be short) and
                // its slot is not reused before this one is read.
                const Block& before = ring[size_t((read - 1) % int64_t(ring.size()))];
                block.DictSize = Window;
                std::copy(before.Data() + before.DataSize - Window, before.Data() + before.DataSize,
                          block.In.begin());
            }
            block.DataSize = int(ReadFully(Source, block.Data(), ZThreadedBlockSize));
            // A source that ends on a block boundary gets an empty last block.
            block.Last = sourceEnded = block.DataSize < ZThreadedBlockSize;
            ++read;
            if (!crew.Submit(block))
                return Z_MEM_ERROR;
            continue;
        }
        Block& oldest = ring[size_t(written % int64_t(ring.size()))];
        if (written < read && crew.WaitDone(oldest)) {
            if (oldest.Result != Z_OK)
                return oldest.Result;
            Dest->Write(oldest.Out.data(), int32_t(oldest.OutSize));
            adler = adler32_combine(adler, oldest.Adler, z_off_t(oldest.DataSize));
            FDone += oldest.DataSize;
            ++written;
            if (oldest.Last)
                break;
        }
    }
    WriteTrailer(Dest, adler);
    return Z_OK;
}
