// The helpers that the benchmarks share: failure handling, timing in turn
// and the naming of sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "Perf.h"

namespace {

// Set by Guarded and cleared nowhere, so one failed benchmark is enough to make main return 1
// after the rest have run.
bool AnyFailed = false;

}  // namespace

bool AnyBenchmarkFailed()
{
    return AnyFailed;
}

// Turns an exception from Body into a skipped benchmark with its message, so the remaining
// benchmarks still run. Only types derived from std::exception are caught.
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

// Each iteration times every run once, starting one run later than the iteration before, so that
// no run keeps the same place: three runs go 0 1 2, then 1 2 0, then 2 0 1. Entry i of each result
// comes from iteration i, which lets callers subtract runs pairwise. Before is empty or holds one
// untimed preparation per run.
std::vector<std::vector<double>> TimeInTurn(benchmark::State& State,
                                            const std::vector<std::function<void()>>& Runs, size_t Reported,
                                            const std::vector<std::function<void()>>& Before)
{
    std::vector<std::vector<double>> seconds(Runs.size());
    size_t round = 0;
    for (auto _ : State) {
        for (size_t k = 0; k < Runs.size(); ++k) {
            size_t which = (round + k) % Runs.size();
            if (!Before.empty())
                Before[which]();
            seconds[which].push_back(TimeOf(Runs[which]));
        }
        ++round;
        State.SetIterationTime(seconds[Reported].back());
    }
    return seconds;
}

// Rounds come in pairs, the second in the reverse order of the first, and each pair starts one run
// later: three runs go 0 1 2, 2 1 0, 1 2 0, 0 2 1. Averaging a pair cancels a steady drift in
// speed.
std::vector<std::vector<double>> TimeBothWays(benchmark::State& State,
                                              const std::vector<std::function<void()>>& Runs, size_t Reported)
{
    const size_t count = Runs.size();
    std::vector<std::vector<double>> seconds(count);
    size_t round = 0;
    for (auto _ : State) {
        const size_t start = round / 2;
        const bool backwards = round % 2 == 1;
        for (size_t k = 0; k < count; ++k) {
            const size_t which = (start + (backwards ? count - 1 - k : k)) % count;
            seconds[which].push_back(TimeOf(Runs[which]));
        }
        ++round;
        State.SetIterationTime(seconds[Reported].back());
    }
    // A single round has no partner, so its raw times are returned.
    if (round < 2)
        return seconds;
    // An odd last round is dropped: five rounds give two averages per run.
    std::vector<std::vector<double>> pairs(count);
    for (size_t k = 0; k < count; ++k)
        for (size_t i = 0; i + 1 < seconds[k].size(); i += 2)
            pairs[k].push_back((seconds[k][i] + seconds[k][i + 1]) / 2);
    return pairs;
}

// Takes a copy because nth_element reorders it. For 4 1 3 2 the upper middle is 3 and the largest
// value before it 2, giving 2.5.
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

// Uses the largest unit that divides evenly: 1536 KiB stays "1536KiB", and 1 GiB becomes
// "1024MiB".
std::string SizeName(uint64_t Bytes)
{
    if (Bytes % MiB == 0)
        return std::to_string(Bytes / MiB) + "MiB";
    if (Bytes % KiB == 0)
        return std::to_string(Bytes / KiB) + "KiB";
    return std::to_string(Bytes) + "B";
}

std::map<std::string, double> RunKeyValues(const std::string& Command, const std::string& Required)
{
    FILE* pipe = popen(Command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start " + Command);
    std::map<std::string, double> values;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string key;
        double value;
        if (std::getline(in, key, '=') && in >> value)
            values[key] = value;
    }
    // Lines without a number after '=' were skipped above, so a missing Required key is what
    // reveals output that did not parse.
    if (pclose(pipe) != 0 || values.count(Required) == 0)
        throw std::runtime_error("failed: " + Command);
    return values;
}
