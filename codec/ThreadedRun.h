// What the two threaded runs share besides the protocol of every run
// (RunProtocol.h): the worker threads and their priority, the calling
// thread's pumped wait and its pumped writes. Internal to the codec.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "RunProtocol.h"
#include "System.h"
#include "TZLIB.h"

namespace tzthreaded {

// How long the calling thread sleeps on its workers between two pump calls.
// Well under a millisecond, so that a wake-up late by a few hundred
// microseconds still keeps the gap between pump calls below one.
constexpr std::chrono::microseconds PumpSlice{300};

// A count that one side raises to wake the other, which sleeps on it
// (tzsys::WaitForChange: a futex on Linux). Unlike a condition variable it
// needs no lock: a worker preempted at a low priority never holds anything
// the pump thread then waits for.
// A sleeper reads Value(), checks its condition, and sleeps only while the
// count is still what it read, so no wake-up is lost.
class Signal {
public:
    uint32_t Value() const { return FCount.load(std::memory_order_acquire); }
    void Notify(int Sleepers);
    void Wait(uint32_t Seen);
    void WaitFor(uint32_t Seen, std::chrono::microseconds Limit);

    static constexpr int One = 1;
    static constexpr int All = tzsys::AllWaiters;

private:
    std::atomic<uint32_t> FCount{0};
};

// Lowers the calling thread's scheduling priority below that of the thread
// that runs the pump; silently does nothing where that is not allowed.
void LowerThreadPriority();

// The number of CPUs the process may run on.
int AvailableCpus();

// Worker threads that are joined when the object goes, on every way out of
// a run. Whoever owns it must first make the workers' functions return.
class Workers {
public:
    Workers() = default;
    ~Workers() { JoinAll(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts Body on a new thread, at lowered priority if Lowered; false
    // when the system has no thread to give.
    bool Start(std::function<void()> Body, bool Lowered);
    // Waits at most Limit for the Body of every worker started to return;
    // true once all have.
    bool AwaitEnd(std::chrono::microseconds Limit);
    // Joins one worker; false when none is left to join.
    bool JoinOne();
    void JoinAll();
    int Count() const { return int(FThreads.size()); }

private:
    struct Started {
        tzsys::ThreadId Thread;
        std::unique_ptr<std::function<void()>> Body;
    };
    static void Run(void* Body) noexcept;

    std::vector<Started> FThreads;
    std::atomic<int> FEnded{0};
    Signal FEnd;  // a worker's Body has returned
};

// Joins the workers once their functions have returned (which their owner
// has asked of them), calling the pump every PumpSlice until then, and
// once between two joins. An exception from the pump ends the pump calls:
// it is returned, and the workers are joined without the pump.
std::exception_ptr JoinPumped(Workers& Crew);

// Runs Body, a run's work, and then ends Group's workers with Group.End()
// (which asks them to stop and returns JoinPumped's result) on every way
// out, so that the pump goes on while they finish the step they are in. An
// exception from Body is raised once they have ended; one from the pump
// while they end is raised instead of Body's result, but dropped when
// Body's own exception is on its way, which is the one the caller is to
// see. The pump is thus called again after it has raised an exception
// itself, but only until it raises the next one.
template <class Group, class Work>
int EndingWorkers(Group& Crew, Work Body)
{
    int result;
    try {
        result = Body();
    } catch (...) {
        (void)Crew.End();
        throw;
    }
    if (std::exception_ptr failure = Crew.End())
        std::rethrow_exception(failure);
    return result;
}

// Offers the blocks' pages back to the system when a run ends, on every
// way out. An object keeps its blocks from one run to the next, so that a
// run does not pay again for the kernel's first touch of every page, which
// can cost as much as the decoding into it; the system takes the pages
// only when it runs short of memory.
class RestOnExit {
public:
    explicit RestOnExit(std::initializer_list<TMemoryBlock*> Blocks) : FBlocks(Blocks) {}
    ~RestOnExit()
    {
        for (TMemoryBlock* block : FBlocks)
            block->Discard();
    }
    RestOnExit(const RestOnExit&) = delete;
    RestOnExit& operator=(const RestOnExit&) = delete;

private:
    std::vector<TMemoryBlock*> FBlocks;
};

// Writes Count bytes to Dest in pieces small enough that one takes well
// under a millisecond, pumping between them; a short Write raises
// EWriteError.
void WritePumped(TStream* Dest, const uint8_t* Data, int64_t Count);

}  // namespace tzthreaded
