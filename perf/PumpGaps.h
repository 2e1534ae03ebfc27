// How long the calling thread goes without pumping messages: the largest
// gap between two pump calls, or between the call of a run and its first
// pump call, or its last pump call and its return, in wall-clock time and
// without the time the thread sat runnable but off the CPU (which the
// scheduler, not the code, decides). A handler waits as long at a run's
// edges as between two pump calls.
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
    // The edges of a run: its call, and its return. Without Begin(), the
    // first gap runs from the first Mark().
    void Begin();
    void End();

    // Largest gap between two marks, in ms: wall-clock, and wall-clock less
    // the run-queue wait that fell inside that gap.
    double MaxWallMs() const { return FMaxWall * 1e3; }
    double MaxOnCpuMs() const { return FMaxOnCpu * 1e3; }
    // Of the gap that MaxOnCpuMs() measures, the time the thread neither
    // ran nor waited to run: it slept or was blocked (a lock, a page fault
    // that waits, a timer).
    double BlockedMs() const { return FBlocked * 1e3; }
    int64_t Calls() const { return FCalls; }
    // The on-CPU gaps at the edges: from Begin() to the first Mark(), and
    // from the last Mark() to End().
    double FirstOnCpuMs() const { return FFirstOnCpu * 1e3; }
    double LastOnCpuMs() const { return FLastOnCpu * 1e3; }

private:
    struct SchedTimes {
        int64_t RunNs = 0;
        int64_t WaitNs = 0;
    };
    SchedTimes ReadSchedTimes() const;
    // Takes the gap from the last mark to now; its on-CPU part.
    double Gap();

    int FSchedStat = -1;
    std::chrono::steady_clock::time_point FLast;
    SchedTimes FLastTimes;
    bool FStarted = false;
    int64_t FCalls = 0;
    double FFirstOnCpu = 0;
    double FLastOnCpu = 0;
    double FMaxWall = 0;
    double FMaxOnCpu = 0;
    double FBlocked = 0;
};

// Each run's largest gaps, run after run.
struct GapFigures {
    std::vector<double> WallMs, OnCpuMs, BlockedMs, FirstOnCpuMs, LastOnCpuMs;

    // Runs Run with a PumpGaps of its own installed, its edges included,
    // and keeps its figures.
    void Record(const std::function<void()>& Run);
    void Add(const PumpGaps& Gaps);
};
