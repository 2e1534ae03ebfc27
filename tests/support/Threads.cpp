#include "Threads.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tztest {

int ThreadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

int SettledThreadCount(int Expected)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int count = ThreadCount();
    while (count > Expected && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

int AllowedCpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

CpuPinning::CpuPinning(int Cpus)
{
    if (sched_getaffinity(0, sizeof FBefore, &FBefore) != 0)
        return;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < Cpus; ++cpu)
        if (CPU_ISSET(cpu, &FBefore)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    FAllowed = sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

CpuPinning::~CpuPinning()
{
    if (FAllowed)
        sched_setaffinity(0, sizeof FBefore, &FBefore);
}

Watchdog::Watchdog(std::string What, std::chrono::seconds Limit)
    : FWhat(std::move(What)), FThread([this, Limit] { Watch(Limit); })
{}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
    }
    FWake.notify_one();
    FThread.join();
}

void Watchdog::Watch(std::chrono::seconds Limit)
{
    std::unique_lock<std::mutex> lock(FLock);
    if (!FWake.wait_for(lock, Limit, [this] { return FDone; })) {
        std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", FWhat.c_str(),
                     static_cast<long long>(Limit.count()));
        std::abort();
    }
}

}  // namespace tztest
