// Memory/RoundTrip/<size>: the peak resident memory of a whole "Start"
// round trip, measured in a fresh process (tzperf_probe) per size on a
// generated raw.dat. Counters, in MiB:
//   peak       the probe's VmHWM
//   baseline   VmHWM before it loaded anything (program and libraries)
//   overhead   peak - (input + compressed size), what the round trip adds
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "Files.h"
#include "Generated.h"
#include "Perf.h"

#ifndef TZPERF_PROBE
#define TZPERF_PROBE "tzperf_probe"
#endif

namespace {

namespace fs = std::filesystem;
using tztest::GeneratedText;

// Runs the probe in Folder; returns its "key=value" lines.
std::map<std::string, double> RunProbe(const fs::path& Folder)
{
    return RunKeyValues("cd '" + Folder.string() + "' && '" TZPERF_PROBE "'", "peak_kib");
}

bool MatchesGenerated(const fs::path& File, uint64_t Size)
{
    std::ifstream in(File, std::ios::binary);
    std::vector<uint8_t> chunk(MiB);
    uint64_t at = 0;
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
        size_t n = size_t(in.gcount());
        if (!GeneratedText::Instance().Matches(at, chunk.data(), n))
            return false;
        at += n;
    }
    return at == Size;
}

void RoundTripMemoryBench(benchmark::State& State, uint64_t Size)
{
    Guarded(State, [&] {
        tztest::TempDir folder;
        tztest::WriteGeneratedFile(folder.File("raw.dat"), Size);
        for (auto _ : State) {
            std::map<std::string, double> probe;
            State.SetIterationTime(TimeOf([&] { probe = RunProbe(folder.Path()); }));
            if (!MatchesGenerated(folder.File("UnZiped.dat"), Size))
                throw std::runtime_error("UnZiped.dat differs from raw.dat");
            double packed = double(fs::file_size(folder.File("Ziped.dat")));
            double peak = probe["peak_kib"] * 1024;
            State.counters["peak_MiB"] = peak / MiB;
            State.counters["baseline_MiB"] = probe["baseline_kib"] * 1024 / MiB;
            State.counters["overhead_MiB"] = (peak - double(Size) - packed) / MiB;
            State.counters["bytes"] = double(Size);
            State.counters["packed_bytes"] = packed;
        }
    });
}

}  // namespace

void RegisterMemoryBenchmarks(const PerfOptions& Options)
{
    std::vector<uint64_t> sizes = Options.Smoke
                                      ? std::vector<uint64_t>{1 * MiB}
                                      : std::vector<uint64_t>{16 * MiB, 64 * MiB, 256 * MiB, 1 * GiB};
    for (uint64_t size : sizes)
        benchmark::RegisterBenchmark(("Memory/RoundTrip/" + SizeName(size)).c_str(), RoundTripMemoryBench,
                                     size)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}
