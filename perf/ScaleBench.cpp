// Scale/RoundTrip/<size>: Compress at level 3 and Decompress of generated
// text into fresh memory streams, as the bench's "Start" does, at growing
// sizes. Counters: compress_ns_per_byte, decompress_ns_per_byte (medians
// over the iterations, per input byte), which must not grow with the size.
//
// Scale/Past4GiB (only with --past-4gib): a round trip of more than 4 GiB
// from a generating stream through a memory stream into a checking stream.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Contenders.h"
#include "Generated.h"
#include "Perf.h"

namespace {

using tztest::TCheckingStream;
using tztest::TGeneratedStream;

// Throws to leave the iteration loop; Guarded around the benchmark body turns that into a reported
// failure.
void Require(bool Condition, const char* What)
{
    if (!Condition)
        throw std::runtime_error(What);
}

// A count of 0 makes CopyFrom take the whole source stream.
std::unique_ptr<TMemoryStream> GeneratedMemory(uint64_t Size)
{
    auto stream = std::make_unique<TMemoryStream>();
    TGeneratedStream source{int64_t(Size)};
    stream->CopyFrom(&source, 0);
    return stream;
}

// Takes seconds per run and divides the median by the input size, for both directions: 0.5 s over
// 16 MiB is about 29.8 ns per byte. Decompression is also counted per restored byte, not per
// packed byte, so the two figures compare directly.
void ReportPerByte(benchmark::State& State, const std::vector<double>& Compress,
                   const std::vector<double>& Decompress, uint64_t Size)
{
    State.SetBytesProcessed(int64_t(Size) * State.iterations());
    State.counters["compress_ns_per_byte"] = Median(Compress) * 1e9 / double(Size);
    State.counters["decompress_ns_per_byte"] = Median(Decompress) * 1e9 / double(Size);
    State.counters["bytes"] = double(Size);
}

// The input is made once, before the loop, and the codec objects are reused, while both output
// streams are new in every iteration. The growth of their memory is therefore part of each timed
// run.
void RoundTripBench(benchmark::State& State, uint64_t Size)
{
    Guarded(State, [&] {
        std::unique_ptr<TMemoryStream> source = GeneratedMemory(Size);
        TZLibCompressionStream compressor;
        TZLibDecompressionStream decompressor;
        std::vector<double> compress, decompress;
        for (auto _ : State) {
            TMemoryStream packed, restored;
            int packedResult = 0, restoredResult = 0;
            compress.push_back(TimeOf([&] { packedResult = compressor.Compress(source.get(), &packed, 3); }));
            decompress.push_back(
                TimeOf([&] { restoredResult = decompressor.Decompress(&packed, &restored); }));
            // Only the two codec calls count towards the reported time; the checks below and the
            // freeing of the streams do not.
            State.SetIterationTime(compress.back() + decompress.back());
            Require(packedResult == 0 && restoredResult == 0, "a run failed");
            // The sizes are compared first, so that memcmp does not read past the end of a shorter
            // result.
            Require(restored.Size() == source->Size() &&
                        std::memcmp(restored.Memory(), source->Memory(), size_t(Size)) == 0,
                    "restored bytes differ from the input");
            State.counters["packed_bytes"] = double(packed.Size());
        }
        ReportPerByte(State, compress, decompress, Size);
    });
}

// Neither the input nor the restored data is held whole here: only the packed stream is in memory.
// Generating and checking take place inside the codec calls, so their cost is part of the times,
// which are not directly comparable with those of RoundTripBench.
void Past4GiBBench(benchmark::State& State, uint64_t Size)
{
    Guarded(State, [&] {
        TZLibCompressionStream compressor;
        TZLibDecompressionStream decompressor;
        std::vector<double> compress, decompress;
        for (auto _ : State) {
            TGeneratedStream source{int64_t(Size)};
            TMemoryStream packed;
            TCheckingStream check;
            int packedResult = 0, restoredResult = 0;
            compress.push_back(TimeOf([&] { packedResult = compressor.Compress(&source, &packed, 3); }));
            decompress.push_back(TimeOf([&] { restoredResult = decompressor.Decompress(&packed, &check); }));
            State.SetIterationTime(compress.back() + decompress.back());
            Require(packedResult == 0 && restoredResult == 0, "a run failed");
            // The size and the count of checked bytes must both match, since a stream that was cut
            // short could otherwise pass without a mismatch.
            Require(check.Size() == int64_t(Size) && check.Checked() == int64_t(Size) && !check.Mismatched(),
                    "restored bytes differ from the generated ones");
            State.counters["packed_bytes"] = double(packed.Size());
        }
        ReportPerByte(State, compress, decompress, Size);
    });
}

}  // namespace

void RegisterScaleBenchmarks(const PerfOptions& Options)
{
    // The division below gives 32 runs for 16 MiB and 4 for 128 MiB; for 1 GiB it gives 0, which
    // the minimum raises to 3.
    std::vector<uint64_t> sizes = Options.Smoke ? std::vector<uint64_t>{256 * KiB, 1 * MiB}
                                                : std::vector<uint64_t>{16 * MiB, 128 * MiB, 1 * GiB};
    for (uint64_t size : sizes)
        // About 512 MiB of input per size, at least three runs.
        benchmark::RegisterBenchmark(("Scale/RoundTrip/" + SizeName(size)).c_str(), RoundTripBench, size)
            ->UseManualTime()
            ->Iterations(Options.Smoke ? 2 : int64_t(std::max<uint64_t>(3, 512 * MiB / size)))
            ->Unit(benchmark::kMillisecond);
    // The size is 4298113345 bytes, a multiple of neither MiB nor KiB. Held in 32 bits it would
    // shrink to 3146049, which the size checks would catch.
    if (Options.Past4GiB)
        benchmark::RegisterBenchmark("Scale/Past4GiB", Past4GiBBench, 4 * GiB + 3 * MiB + 321)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}
