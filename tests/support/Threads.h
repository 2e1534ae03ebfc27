// The process's threads, and a watchdog that turns a hang into a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <sched.h>

namespace tztest {

// Threads of this process now (entries of /proc/self/task).
int ThreadCount();

// The thread count once it has fallen to Expected or less, or after a
// second. A joined thread can stay listed for a moment after pthread_join
// returns: the kernel wakes the joiner before it has finished the exit.
int SettledThreadCount(int Expected);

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
    cpu_set_t FBefore;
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
