// Growth/...: what growing the destination costs the calling thread, with
// TMemoryStream's growth (mremap for blocks of 1 MiB and more) and with
// realloc, as memory streams grew before, side by side.
//
//   Growth/Regrow/16MiB   one regrowth of a block that holds 16 MiB (medians, ms):
//       realloc_ms   realloc of a heap block to 32 MiB
//       stream_ms    TMemoryStream::SetSize one byte past its 16 MiB
//                    capacity (which doubles it)
//       memcpy_ms    copying 16 MiB into fresh memory, for scale
//       realloc_moved  the share of the reallocs that moved the block
//   Growth/Stepped/Decompress/<input>, Growth/Threaded/Decompress/<input>
//       a Decompress into a fresh destination that grows all the way, in a
//       TMemoryStream (gap_ms, gap_oncpu_ms) and in a stream that grows with
//       realloc (realloc_gap_ms, realloc_gap_oncpu_ms): medians over the
//       iterations of each run's largest gap between two pump calls.
//
// glibc serves a block below its mmap threshold from its heap, where
// realloc copies it unless the space after it is free. The threshold starts
// at 128 KiB and rises to the size of a mapped block that the program frees,
// up to 32 MiB, as it does in a long-running program (the bench frees its
// streams after every "Start"); these benchmarks, the last of the program,
// set it there. Regrow then allocates a neighbour right after the block, as
// the other allocations of a running program would; the realloc stream
// moves each block below 32 MiB as realloc does when the space after it is
// taken (a new block, a copy, the old one freed) and grows larger ones with
// realloc itself, which glibc then does with mremap.
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <stdexcept>

#include "Contenders.h"
#include "Perf.h"
#include "PumpGaps.h"
#include "RealData.h"

namespace {

// glibc's largest mmap threshold: blocks of this size and more are mapped.
constexpr size_t HeapLimit = 32 * MiB;

void RaiseHeapThreshold()
{
    static bool raised = mallopt(M_MMAP_THRESHOLD, int(HeapLimit)) == 1;
    (void)raised;
}

// A stream in one block that grows as a heap block does with realloc,
// doubling. Bytes that SetSize adds are not zeroed: the codec overwrites
// them.
class ReallocStream : public TStream {
public:
    ReallocStream() = default;
    ~ReallocStream() override { std::free(FMemory); }
    ReallocStream(const ReallocStream&) = delete;
    ReallocStream& operator=(const ReallocStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count) override
    {
        auto n = int32_t(std::clamp<int64_t>(FSize - FPosition, 0, Count));
        std::memcpy(Buffer, FMemory + FPosition, size_t(n));
        FPosition += n;
        return n;
    }
    int32_t Write(const void* Buffer, int32_t Count) override
    {
        Reserve(FPosition + Count);
        std::memcpy(FMemory + FPosition, Buffer, size_t(Count));
        FPosition += Count;
        FSize = std::max(FSize, FPosition);
        return Count;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
        if (base + Offset < 0)
            throw EStreamError("Invalid stream position");
        return FPosition = base + Offset;
    }
    void SetSize(int64_t NewSize) override
    {
        Reserve(NewSize);
        FSize = NewSize;
        FPosition = std::min(FPosition, FSize);
    }
    int64_t Size() override { return FSize; }

    bool Holds(const Bytes& Data) const
    {
        return FSize == int64_t(Data.size()) && std::memcmp(FMemory, Data.data(), Data.size()) == 0;
    }

private:
    void Reserve(int64_t Needed)
    {
        if (Needed <= FCapacity)
            return;
        int64_t wanted = std::max({Needed, FCapacity * 2, int64_t(4096)});
        void* grown = FCapacity >= int64_t(HeapLimit) ? std::realloc(FMemory, size_t(wanted)) : Moved(wanted);
        if (!grown)
            throw EOutOfMemory();
        FMemory = static_cast<char*>(grown);
        FCapacity = wanted;
    }

    void* Moved(int64_t Capacity)
    {
        void* moved = std::malloc(size_t(Capacity));
        if (moved) {
            std::memcpy(moved, FMemory, size_t(FSize));
            std::free(FMemory);
        }
        return moved;
    }

    char* FMemory = nullptr;
    int64_t FSize = 0, FCapacity = 0, FPosition = 0;
};

void Require(bool Condition, const char* What)
{
    if (!Condition)
        throw std::runtime_error(What);
}

// Blocks of the heap allocated until one lies after Block, so that Block
// cannot grow where it lies; freed with the object. Free space elsewhere in
// the heap takes the first ones; the top of the heap, after Block, the last.
class HeapNeighbour {
public:
    HeapNeighbour(const void* Block, size_t Size)
    {
        for (int tries = 0; tries < 16; ++tries) {
            FBlocks.push_back(std::malloc(Size));
            if (uintptr_t(FBlocks.back()) > uintptr_t(Block))
                break;
        }
    }
    ~HeapNeighbour()
    {
        for (void* block : FBlocks)
            std::free(block);
    }
    HeapNeighbour(const HeapNeighbour&) = delete;
    HeapNeighbour& operator=(const HeapNeighbour&) = delete;

private:
    std::vector<void*> FBlocks;
};

double MillisecondsOf(const std::function<void()>& Run)
{
    return TimeOf(Run) * 1e3;
}

void RegrowBench(benchmark::State& State, size_t Size)
{
    Guarded(State, [&] {
        RaiseHeapThreshold();
        std::vector<double> reallocMs, streamMs, memcpyMs;
        int moved = 0;
        for (auto _ : State) {
            char* block = static_cast<char*>(std::malloc(Size));
            Require(block != nullptr, "out of memory");
            std::memset(block, 1, Size);
            HeapNeighbour neighbour(block, Size);
            char* grown = nullptr;
            reallocMs.push_back(
                MillisecondsOf([&] { grown = static_cast<char*>(std::realloc(block, 2 * Size)); }));
            Require(grown != nullptr && grown[Size - 1] == 1, "realloc lost the content");
            moved += grown != block;

            std::unique_ptr<char[]> fresh(new char[Size]);
            memcpyMs.push_back(MillisecondsOf([&] { std::memcpy(fresh.get(), grown, Size); }));
            std::free(grown);

            TMemoryStream stream;
            stream.SetSize(int64_t(Size));
            std::memset(stream.Memory(), 1, Size);
            streamMs.push_back(MillisecondsOf([&] { stream.SetSize(int64_t(Size) + 1); }));
            Require(static_cast<char*>(stream.Memory())[Size - 1] == 1, "the stream lost its content");
            State.SetIterationTime(streamMs.back() / 1e3);
        }
        State.counters["realloc_ms"] = Median(reallocMs);
        State.counters["stream_ms"] = Median(streamMs);
        State.counters["memcpy_ms"] = Median(memcpyMs);
        State.counters["realloc_moved"] = double(moved) / double(State.iterations());
        State.counters["bytes"] = double(Size);
    });
}

struct GrowthInput {
    Bytes Data;
    Bytes Packed;
};

// Decompress of Packed into a fresh destination of each kind, in turn.
template <class Decompressor>
void DecompressGapsBench(benchmark::State& State, const GrowthInput* In)
{
    Guarded(State, [&] {
        RaiseHeapThreshold();
        TMemoryStream source;
        source.WriteBuffer(In->Packed.data(), int32_t(In->Packed.size()));
        Decompressor decompressor;
        GapFigures stream, realloced;
        bool intact = true;
        TimeInTurn(State,
                   {[&] {
                        TMemoryStream dest;
                        stream.Record([&] { intact &= decompressor.Decompress(&source, &dest) == 0; });
                        intact &= Content(dest) == In->Data;
                    },
                    [&] {
                        ReallocStream dest;
                        realloced.Record([&] { intact &= decompressor.Decompress(&source, &dest) == 0; });
                        intact &= dest.Holds(In->Data);
                    }},
                   0);
        Require(intact, "a Decompress failed or restored other bytes");
        State.SetBytesProcessed(int64_t(In->Data.size()) * State.iterations());
        State.counters["gap_ms"] = Median(stream.WallMs);
        State.counters["gap_oncpu_ms"] = Median(stream.OnCpuMs);
        State.counters["realloc_gap_ms"] = Median(realloced.WallMs);
        State.counters["realloc_gap_oncpu_ms"] = Median(realloced.OnCpuMs);
        State.counters["bytes"] = double(In->Data.size());
    });
}

}  // namespace

void RegisterGrowthBenchmarks(const PerfOptions& Options)
{
    size_t regrow = Options.Smoke ? 2 * MiB : 16 * MiB;
    benchmark::RegisterBenchmark(("Growth/Regrow/" + SizeName(regrow)).c_str(), RegrowBench, regrow)
        ->UseManualTime()
        ->Iterations(Options.Smoke ? 2 : 15)
        ->Unit(benchmark::kMillisecond);

    size_t size = Options.Smoke ? 2 * MiB : 64 * MiB;
    static GrowthInput input;
    input.Data = RealData(size);
    input.Packed = Packed(input.Data, 3);
    std::string name = "/real-" + SizeName(size);
    benchmark::RegisterBenchmark(("Growth/Stepped/Decompress" + name).c_str(),
                                 DecompressGapsBench<TZLibDecompressionStream>, &input)
        ->UseManualTime()
        ->Iterations(Options.Smoke ? 1 : 5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Growth/Threaded/Decompress" + name).c_str(),
                                 DecompressGapsBench<TZLibThreadedDecompressionStream>, &input)
        ->UseManualTime()
        ->Iterations(Options.Smoke ? 1 : 7)
        ->Unit(benchmark::kMillisecond);
}
