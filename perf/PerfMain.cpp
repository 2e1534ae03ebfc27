// tzperf: the codec against zlib itself, the cost of the GUI pump per step,
// time per byte from 16 MiB to 1 GiB and the memory of a whole round trip.
//
//   tzperf [benchmark flags] [--corpora=DIR] [--smoke] [--past-4gib] [FILE...]
//
// Named files replace the corpus folder. --smoke runs everything on tiny
// inputs, to show that it works; --past-4gib adds a round trip of more than
// 4 GiB through streams that generate and check the data.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

#include "Perf.h"

#ifndef TZPERF_CORPORA
#define TZPERF_CORPORA ""
#endif

namespace {

bool TakeFlag(const char* Arg, const char* Name, std::string* Value)
{
    size_t length = std::strlen(Name);
    if (std::strncmp(Arg, Name, length) != 0)
        return false;
    if (Value && Arg[length] == '=') {
        *Value = Arg + length + 1;
        return true;
    }
    return !Value && Arg[length] == '\0';
}

bool Parse(int Argc, char** Argv, PerfOptions& Options)
{
    Options.Corpora = TZPERF_CORPORA;
    for (int i = 1; i < Argc; ++i) {
        const char* arg = Argv[i];
        if (TakeFlag(arg, "--corpora", &Options.Corpora))
            continue;
        if (TakeFlag(arg, "--smoke", nullptr))
            Options.Smoke = true;
        else if (TakeFlag(arg, "--past-4gib", nullptr))
            Options.Past4GiB = true;
        else if (arg[0] == '-') {
            std::cerr << "tzperf: unknown option " << arg << "\n";
            return false;
        } else
            Options.Files.push_back(arg);
    }
    return true;
}

bool AnyFailed = false;

}  // namespace

void Guarded(benchmark::State& State, const std::function<void()>& Body)
{
    try {
        Body();
    } catch (const std::exception& e) {
        AnyFailed = true;
        State.SkipWithError(e.what());
    }
}

double TimeOf(const std::function<void()>& Run)
{
    auto start = std::chrono::steady_clock::now();
    Run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::vector<double>> TimeInTurn(benchmark::State& State,
                                            const std::vector<std::function<void()>>& Runs, size_t Reported)
{
    std::vector<std::vector<double>> seconds(Runs.size());
    size_t round = 0;
    for (auto _ : State) {
        for (size_t k = 0; k < Runs.size(); ++k) {
            size_t which = (round + k) % Runs.size();
            seconds[which].push_back(TimeOf(Runs[which]));
        }
        ++round;
        State.SetIterationTime(seconds[Reported].back());
    }
    return seconds;
}

double Median(std::vector<double> Values)
{
    if (Values.empty())
        return 0;
    size_t middle = Values.size() / 2;
    std::nth_element(Values.begin(), Values.begin() + middle, Values.end());
    double upper = Values[middle];
    if (Values.size() % 2 != 0)
        return upper;
    double lower = *std::max_element(Values.begin(), Values.begin() + middle);
    return (lower + upper) / 2;
}

std::string SizeName(uint64_t Bytes)
{
    if (Bytes % MiB == 0)
        return std::to_string(Bytes / MiB) + "MiB";
    if (Bytes % KiB == 0)
        return std::to_string(Bytes / KiB) + "KiB";
    return std::to_string(Bytes) + "B";
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PerfOptions options;
    if (!Parse(argc, argv, options))
        return 2;
    try {
        RegisterCodecBenchmarks(options);
        RegisterPumpBenchmarks(options);
        RegisterScaleBenchmarks(options);
        RegisterMemoryBenchmarks(options);
    } catch (const std::exception& e) {
        std::cerr << "tzperf: " << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return AnyFailed ? 1 : 0;
}

#ifndef TZPERF_WITH_QT
// Built without the Qt bench: there is no GUI pump to measure.
void RegisterPumpBenchmarks(const PerfOptions&) {}
#endif
