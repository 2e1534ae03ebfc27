// The watchdog of Threads.h, the part of it that every system has.
#include <cstdio>
#include <cstdlib>

#include "Threads.h"

namespace tztest {

// FThread is declared last, so the lock, the condition and the flag exist before Watch starts to
// use them.
Watchdog::Watchdog(std::string What, std::chrono::seconds Limit)
    : FWhat(std::move(What)), FThread([this, Limit] { Watch(Limit); })
{}

Watchdog::~Watchdog()
{
    {
        // Set under the lock, so that Watch either sees it in its predicate or is already waiting
        // when the notify comes.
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
