// How long the calling thread goes without pumping messages: the largest
// gap between two pump calls, or between the call of a run and its first
// pump call, or its last pump call and its return, in the thread's own CPU
// time, in wall-clock time, and in wall-clock time without the time the
// thread sat runnable but off the CPU (which the scheduler, not the code,
// decides), which still counts its time asleep. A handler waits as long
// at a run's edges as between two pump calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// Installs itself as the calling thread's message pump for its lifetime
// and records every call. The thread's CPU time comes from its CPU clock
// (CLOCK_THREAD_CPUTIME_ID), exact to the nanosecond; its time on a run
// queue from the second field of /proc/self/task/TID/schedstat (0
// throughout where the kernel does not provide it), whose first field, the
// time on the CPU, is brought up to date only at the scheduler's ticks.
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
    // Largest gap in the thread's CPU time, in ms, and the same at the
    // edges.
    double MaxCpuMs() const { return FMaxCpu * 1e3; }
    double FirstCpuMs() const { return FFirstCpu * 1e3; }
    double LastCpuMs() const { return FLastCpu * 1e3; }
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
        int64_t CpuNs = 0;  // the thread's CPU clock
        int64_t WaitNs = 0;
    };
    SchedTimes ReadSchedTimes() const;
    struct GapTimes {
        double OnCpu;  // wall-clock less the run-queue wait
        double Cpu;    // the thread's CPU time
    };
    // Takes the gap from the last mark to now.
    GapTimes Gap();

    int FSchedStat = -1;
    std::chrono::steady_clock::time_point FLast;
    SchedTimes FLastTimes;
    bool FStarted = false;
    int64_t FCalls = 0;
    double FFirstOnCpu = 0;
    double FLastOnCpu = 0;
    double FFirstCpu = 0;
    double FLastCpu = 0;
    double FMaxWall = 0;
    double FMaxOnCpu = 0;
    double FMaxCpu = 0;
    double FBlocked = 0;
};

// Each run's largest gaps, run after run.
struct GapFigures {
    std::vector<double> WallMs, OnCpuMs, BlockedMs, FirstOnCpuMs, LastOnCpuMs, CpuMs, FirstCpuMs, LastCpuMs;

    // Runs Run with a PumpGaps of its own installed, its edges included,
    // and keeps its figures.
    void Record(const std::function<void()>& Run);
    void Add(const PumpGaps& Gaps);
};
