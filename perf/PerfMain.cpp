// tzperf: the codec against zlib itself, the cost of the GUI pump per step,
// time per byte from 16 MiB to 1 GiB and the memory of a whole round trip.
//
//   tzperf [benchmark flags] [--corpora=DIR] [--smoke] [--past-4gib] [FILE...]
//
// Named files replace the corpus folder. --smoke runs everything on tiny
// inputs, to show that it works; --past-4gib adds a round trip of more than
// 4 GiB through streams that generate and check the data.
#include <cstring>
#include <iostream>

#include "Corpus.h"
#include "Perf.h"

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
    Options.Corpora = tztest::CorpusDir();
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

}  // namespace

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
        RegisterThreadedBenchmarks(options);
        RegisterGrowthBenchmarks(options);
        RegisterToolBenchmarks(options);
    } catch (const std::exception& e) {
        std::cerr << "tzperf: " << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return AnyBenchmarkFailed() ? 1 : 0;
}

#ifndef TZPERF_WITH_QT
// Built without the Qt bench: there is no GUI pump to measure.
void RegisterPumpBenchmarks(const PerfOptions&) {}
#endif
