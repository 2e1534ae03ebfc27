// What the benchmark program runs, and the helpers its benchmarks share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

struct PerfOptions {
    std::string Corpora;             // folder searched for corpus files
    std::vector<std::string> Files;  // files named on the command line
    bool Smoke = false;              // tiny inputs only: shows that it runs
    bool Past4GiB = false;           // also the round trip past 4 GiB
};

void RegisterCodecBenchmarks(const PerfOptions& Options);
void RegisterScaleBenchmarks(const PerfOptions& Options);
void RegisterMemoryBenchmarks(const PerfOptions& Options);
void RegisterPumpBenchmarks(const PerfOptions& Options);
void RegisterThreadedBenchmarks(const PerfOptions& Options);
void RegisterGrowthBenchmarks(const PerfOptions& Options);
void RegisterToolBenchmarks(const PerfOptions& Options);

// Runs Body; an exception marks the benchmark as failed (SkipWithError)
// and makes the program's exit status non-zero.
void Guarded(benchmark::State& State, const std::function<void()>& Body);

// Whether Guarded has seen any benchmark fail in this process.
bool AnyBenchmarkFailed();

// Seconds that Run takes on the steady clock.
double TimeOf(const std::function<void()>& Run);

double Median(std::vector<double> Values);

// Runs every one of Runs once per iteration of State, in an order that
// rotates from one iteration to the next, so that none always runs on the
// caches another left warm. Each iteration's time is that of Runs[Reported]
// (for UseManualTime). Before, where given, has one function per run that
// is called untimed right before it (to clear away what the last run left).
// Returns the seconds of every run, per run.
std::vector<std::vector<double>> TimeInTurn(benchmark::State& State,
                                            const std::vector<std::function<void()>>& Runs, size_t Reported,
                                            const std::vector<std::function<void()>>& Before = {});

// Runs every one of Runs once per iteration of State, forwards through Runs
// in one iteration and backwards in the next, the start moving on after
// each such pair; each run thus follows both of its neighbours in Runs
// equally often. (In a fixed cycle each run always follows the same other
// one, whose traces in the caches and the branch predictors can favour or
// harm it by several percent.) Each iteration's time is that of
// Runs[Reported]. Returns, per run, its mean seconds over each pair of
// iterations (over the one iteration, where State ran one).
std::vector<std::vector<double>> TimeBothWays(benchmark::State& State,
                                              const std::vector<std::function<void()>>& Runs, size_t Reported);

// Runs Command through the shell and returns the "key=value" lines it
// printed. Throws std::runtime_error when it cannot start, fails, or
// prints no line with the key Required.
std::map<std::string, double> RunKeyValues(const std::string& Command, const std::string& Required);

// "16MiB", "512KiB", "100000B"
std::string SizeName(uint64_t Bytes);

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t GiB = 1024 * MiB;
