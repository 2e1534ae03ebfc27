// Codec/Compress/L<level>/<input> and Codec/Decompress/<input>: the codec,
// the bare 1 KiB stepped loop, zlib's one-shot call and, where tzperf is
// built with it, Boost.Iostreams' zlib filter on the same input, timed in
// turn in every iteration, forwards and backwards (TimeBothWays). The
// reported time and bytes_per_second are the codec's; the counters
// (medians over pairs of iterations):
//   ratio       codec / one-shot zlib
//   floor       stepped loop / one-shot zlib: what the 1 KiB steps cost
//   over_floor  codec / stepped loop: what the project adds
//   over_boost  codec / Boost's filter, a reference that the project's
//               changes leave alone (absent without Boost.Iostreams; the
//               label says so)
//   bytes       input size (decompressed size for Decompress)
#include <algorithm>
#include <deque>
#include <filesystem>
#include <stdexcept>

#include "Contenders.h"
#include "Data.h"
#include "Generated.h"
#include "Perf.h"
#include "RealData.h"

namespace {

namespace fs = std::filesystem;
using tztest::GeneratedText;

struct Input {
    std::string Name;
    Bytes Data;
    Bytes PackedAt3;  // what Decompress runs on: level 3, as the bench's Ziped.dat
};

// Inputs live for the whole program; registered benchmarks refer to them.
std::deque<Input>& Inputs()
{
    static std::deque<Input> inputs;
    return inputs;
}

std::vector<fs::path> CorpusFiles(const PerfOptions& Options)
{
    std::vector<fs::path> files(Options.Files.begin(), Options.Files.end());
    if (!files.empty() || Options.Smoke || Options.Corpora.empty() || !fs::is_directory(Options.Corpora))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(Options.Corpora))
        if (entry.is_regular_file() && entry.path().extension() != ".tsv" &&
            entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string InputName(const fs::path& File, const PerfOptions& Options)
{
    if (!Options.Files.empty())
        return File.filename().string();
    return fs::relative(File, Options.Corpora).generic_string();
}

void AddInput(std::string Name, Bytes Data)
{
    Bytes packed = Packed(Data, 3);
    Inputs().push_back({std::move(Name), std::move(Data), std::move(packed)});
}

// Times the codec, the stepped loop, zlib and, when there is one, Boost's
// filter, in that order in Runs.
void SideBySide(benchmark::State& State, const std::vector<std::function<void()>>& Runs, size_t InputBytes)
{
    // The codec and the stepped loop run the same inflate or deflate in the
    // same steps: each runs faster right after the other (by up to 15 % on
    // some inputs here). Apart in the order, with zlib's call between them,
    // each follows zlib's call and Boost's filter (or, without it, zlib's
    // call and the other) equally often.
    const bool boost = Runs.size() > 3;
    std::vector<std::function<void()>> order = {Runs[0], Runs[2], Runs[1]};
    if (boost)
        order.push_back(Runs[3]);
    std::vector<std::vector<double>> seconds = TimeBothWays(State, order, 0);
    std::swap(seconds[1], seconds[2]);
    std::vector<double> ratio, floor, overFloor, overBoost;
    for (size_t i = 0; i < seconds[0].size(); ++i) {
        ratio.push_back(seconds[0][i] / seconds[2][i]);
        floor.push_back(seconds[1][i] / seconds[2][i]);
        overFloor.push_back(seconds[0][i] / seconds[1][i]);
        if (boost)
            overBoost.push_back(seconds[0][i] / seconds[3][i]);
    }
    State.SetBytesProcessed(int64_t(InputBytes) * State.iterations());
    State.counters["ratio"] = Median(ratio);
    State.counters["floor"] = Median(floor);
    State.counters["over_floor"] = Median(overFloor);
    if (boost)
        State.counters["over_boost"] = Median(overBoost);
    else
        State.SetLabel("no Boost.Iostreams reference: tzperf was built without it");
    State.counters["zlib_MBps"] = double(InputBytes) / Median(seconds[2]) / 1e6;
    State.counters["bytes"] = double(InputBytes);
}

void CompressBench(benchmark::State& State, const Input* In, int Level)
{
    Guarded(State, [&] {
        CodecRunner codec(In->Data);
        // Each contender reads a copy of its own, as the codec reads its
        // stream's: one buffer read by three in turn would stay warmer in
        // the caches than the codec's.
        const Bytes steppedIn = In->Data, oneShotIn = In->Data, boostIn = In->Data;
        Bytes stepped(CompressedCapacity(In->Data.size())), oneShot(stepped.size()), boost(stepped.size());
        size_t boostSize = 0;
        std::vector<std::function<void()>> runs = {[&] { codec.Compress(Level); },
                                                   [&] { SteppedCompress(steppedIn, stepped, Level); },
                                                   [&] { OneShotCompress(oneShotIn, oneShot, Level); }};
        if (HaveBoostFilter())
            runs.push_back([&] { boostSize = BoostCompress(boostIn, boost, Level); });
        SideBySide(State, runs, In->Data.size());
        Bytes restored(In->Data.size());
        if (OneShotUncompress(Content(codec.Output()), restored) != In->Data.size() || restored != In->Data)
            throw std::runtime_error("codec output does not restore the input");
        if (HaveBoostFilter() &&
            (OneShotUncompress(Bytes(boost.begin(), boost.begin() + ptrdiff_t(boostSize)), restored) !=
                 In->Data.size() ||
             restored != In->Data))
            throw std::runtime_error("Boost.Iostreams' output does not restore the input");
    });
}

void DecompressBench(benchmark::State& State, const Input* In)
{
    Guarded(State, [&] {
        CodecRunner codec(In->PackedAt3);
        // A copy of its own for each contender, as in CompressBench.
        const Bytes steppedIn = In->PackedAt3, oneShotIn = In->PackedAt3, boostIn = In->PackedAt3;
        Bytes stepped(In->Data.size()), oneShot(In->Data.size()), boost(In->Data.size());
        std::vector<std::function<void()>> runs = {[&] { codec.Decompress(); },
                                                   [&] { SteppedUncompress(steppedIn, stepped); },
                                                   [&] { OneShotUncompress(oneShotIn, oneShot); }};
        if (HaveBoostFilter())
            runs.push_back([&] {
                if (BoostUncompress(boostIn, boost) != In->Data.size())
                    throw std::runtime_error("Boost.Iostreams restores a different size");
            });
        else
            boost = In->Data;
        SideBySide(State, runs, In->Data.size());
        if (Content(codec.Output()) != In->Data || stepped != In->Data || oneShot != In->Data ||
            boost != In->Data)
            throw std::runtime_error("restored bytes differ from the input");
    });
}

}  // namespace

void RegisterCodecBenchmarks(const PerfOptions& Options)
{
    for (const fs::path& file : CorpusFiles(Options))
        AddInput(InputName(file, Options), ReadBytes(file));
    size_t generated = Options.Smoke ? 64 * KiB : 4 * MiB;
    AddInput("generated/text-" + SizeName(generated), GeneratedText::Instance().Bytes(generated));
    const std::string random = tztest::RandomData(generated, 7);
    AddInput("generated/random-" + SizeName(generated), Bytes(random.begin(), random.end()));

    for (const Input& in : Inputs()) {
        for (int level : {1, 3, 6, 9})
            benchmark::RegisterBenchmark(("Codec/Compress/L" + std::to_string(level) + "/" + in.Name).c_str(),
                                         CompressBench, &in, level)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Codec/Decompress/" + in.Name).c_str(), DecompressBench, &in)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}
