// What the two threaded runs share: one run per object at a time, the
// worker threads and their priority, the calling thread's pumped wait,
// progress arithmetic and the reading of a source. Internal to the codec.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "TZLIB.h"

namespace tzthreaded {

// How long the calling thread sleeps on its workers between two pump calls.
// Well under a millisecond, so that a wake-up late by a few hundred
// microseconds still keeps the gap between pump calls below one.
constexpr std::chrono::microseconds PumpSlice{300};

// Holds an object's "run in progress" flag for the length of a run; a second
// run of the same object finds it held.
class RunGate {
public:
    explicit RunGate(std::atomic<bool>& Running) : FRunning(Running), FEntered(!Running.exchange(true)) {}
    ~RunGate()
    {
        if (FEntered)
            FRunning = false;
    }
    RunGate(const RunGate&) = delete;
    RunGate& operator=(const RunGate&) = delete;

    bool Entered() const { return FEntered; }

private:
    std::atomic<bool>& FRunning;
    bool FEntered;
};

// Whether a run may start on these streams at all (two different streams).
inline bool DistinctStreams(TStream* Source, TStream* Dest)
{
    return Source != nullptr && Dest != nullptr && Source != Dest;
}

// Truncated percentage of Done in Size; 100 for an empty or unknown size.
int Percent(int64_t Done, int64_t Size);

// Lowers the calling thread's scheduling priority below that of the thread
// that runs the pump; silently does nothing where that is not allowed.
void LowerThreadPriority();

// Worker threads that are joined when the object goes, on every way out of
// a run. Whoever owns it must first make the workers' functions return.
class Workers {
public:
    Workers() = default;
    ~Workers() { JoinAll(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts Body on a new thread at lowered priority; false when the
    // system has no thread to give.
    bool Start(std::function<void()> Body);
    void JoinAll();
    int Count() const { return int(FThreads.size()); }

private:
    std::vector<std::thread> FThreads;
};

// Reads from Source until Buffer holds Count bytes or Source ends; returns
// the number read. A stream that returns a negative count or more than it
// was asked for cannot take the buffer past its end.
int64_t ReadFully(TStream* Source, uint8_t* Buffer, int64_t Count);

// Writes Count bytes to Dest in pieces small enough that one takes well
// under a millisecond, pumping between them.
void WritePumped(TStream* Dest, const uint8_t* Data, int64_t Count);

// Leaves Dest and Source as a run's result requires: Dest rewound on
// success, empty otherwise; Source rewound.
int Conclude(int Result, TStream* Source, TStream* Dest);

// Level clamp of the stepped runs: above 9 is 9, below 1 is 1.
inline int ClampLevel(int Level)
{
    return std::clamp(Level, 1, 9);
}

}  // namespace tzthreaded
