// How long the calling thread goes without pumping messages: the largest
// gap between two pump calls, in wall-clock time and without the time the
// thread sat runnable but off the CPU (which the scheduler, not the code,
// decides).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// Installs itself as the calling thread's message pump for its lifetime
// and records every call. The thread's time on the CPU and on a run queue
// come from the first two fields of /proc/self/task/TID/schedstat (0
// throughout where the kernel does not provide them).
class PumpGaps {
public:
    PumpGaps();
    ~PumpGaps();
    PumpGaps(const PumpGaps&) = delete;
    PumpGaps& operator=(const PumpGaps&) = delete;

    // Records a call now; the pump calls it, and so may a bare wait loop.
    void Mark();

    // Largest gap between two marks, in ms: wall-clock, and wall-clock less
    // the run-queue wait that fell inside that gap.
    double MaxWallMs() const { return FMaxWall * 1e3; }
    double MaxOnCpuMs() const { return FMaxOnCpu * 1e3; }
    // Of the gap that MaxOnCpuMs() measures, the time the thread neither
    // ran nor waited to run: it slept or was blocked (a lock, a page fault
    // that waits, a timer).
    double BlockedMs() const { return FBlocked * 1e3; }
    int64_t Calls() const { return FCalls; }

private:
    struct SchedTimes {
        int64_t RunNs = 0;
        int64_t WaitNs = 0;
    };
    SchedTimes ReadSchedTimes() const;

    int FSchedStat = -1;
    std::chrono::steady_clock::time_point FLast;
    SchedTimes FLastTimes;
    int64_t FCalls = 0;
    double FMaxWall = 0;
    double FMaxOnCpu = 0;
    double FBlocked = 0;
};

// Each run's largest gaps, run after run.
struct GapFigures {
    std::vector<double> WallMs, OnCpuMs, BlockedMs;

    // Runs Run with a PumpGaps of its own installed and keeps its figures.
    void Record(const std::function<void()>& Run);
    void Add(const PumpGaps& Gaps);
};
