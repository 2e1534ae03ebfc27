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
