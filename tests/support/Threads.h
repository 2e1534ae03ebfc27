// The process's threads, holding one of them, the CPUs they may run on,
// and a watchdog that turns a hang into a failure. All but the watchdog
// (Watchdog.cpp) are Linux's (/proc, signals, affinity): Threads.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tztest {

// Threads of this process now (entries of /proc/self/task).
int ThreadCount();

// The thread count once it has fallen to Expected or less, or after a
// second. A joined thread can stay listed for a moment after pthread_join
// returns: the kernel wakes the joiner before it has finished the exit.
int SettledThreadCount(int Expected);

// The ids of this process's threads now (the names in /proc/self/task).
std::vector<int> ThreadIds();

// Whether thread Tid of this process sleeps in a futex wait, as a thread
// that waits for a lock, a condition variable or a futex of its own does.
bool SleepsOnFutex(int Tid);

// Keeps threads of this process in a signal handler, doing nothing, until
// released: a worker that stays busy for as long as a test wants. Hold only
// a thread that owns no lock, one asleep waiting for work (SleepsOnFutex),
// or the rest of the process may wait for it too. The end of Limit
// releases them all the same, so that code that waits for a held thread
// without releasing it fails the test instead of hanging it. One at a time
// in a process; the destructor releases what it holds.
class ThreadHold {
public:
    explicit ThreadHold(std::chrono::seconds Limit);
    ~ThreadHold();
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    void Hold(int Tid);
    void Release();
    // Whether the held threads were let go by the end of Limit rather than
    // by Release().
    bool ReleasedByTime() const { return FByTime; }

private:
    struct Before;
    std::unique_ptr<Before> FBefore;  // the signal's handler before the hold
    std::mutex FLock;
    std::condition_variable FWake;
    bool FReleased = false;
    std::atomic<bool> FByTime{false};
    std::thread FTimer;
};

// The number of CPUs the calling thread may run on.
int AllowedCpus();

// Lets the calling thread (and the threads it starts) run on the first
// Cpus of the CPUs it may run on now, for the length of a scope; all of
// them when there are no more. Allowed() is false when the system refused.
class CpuPinning {
public:
    explicit CpuPinning(int Cpus);
    ~CpuPinning();
    CpuPinning(const CpuPinning&) = delete;
    CpuPinning& operator=(const CpuPinning&) = delete;

    bool Allowed() const { return FAllowed; }

private:
    struct Before;
    std::unique_ptr<Before> FBefore;  // the CPUs before the pinning
    bool FAllowed = false;
};

// Aborts the test program, naming What, unless it is destroyed within
// Limit: a run that hangs fails instead of stalling the suite until CTest's
// timeout.
class Watchdog {
public:
    Watchdog(std::string What, std::chrono::seconds Limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch(std::chrono::seconds Limit);

    std::string FWhat;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

}  // namespace tztest
