// Helpers of the threaded runs' tests: zlib's own reading of a stream, the
// process's thread count, and a watchdog that turns a hang into a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "TestSupport.h"

namespace tztest {

// What zlib's inflate makes of the zlib stream at the start of Data, given
// all at once: its result (0 for a complete stream) and, on success, the
// output. Bytes after the end of the stream are ignored.
struct Inflated {
    int Result;
    Bytes Output;
};

inline Inflated ZlibInflate(const Bytes& Data)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {Z_MEM_ERROR, {}};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = uInt(Data.size());
    Bytes output;
    int err;
    do {
        char chunk[65536];
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        err = inflate(&z, Z_NO_FLUSH);
        output.append(chunk, sizeof chunk - z.avail_out);
    } while (err == Z_OK);
    inflateEnd(&z);
    // Z_BUF_ERROR: the input ran out before the stream ended.
    return err == Z_STREAM_END ? Inflated{Z_OK, output} : Inflated{err, {}};
}

// Threads of this process now.
inline int ThreadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Aborts the test program, naming What, unless it is destroyed within
// Limit: a run that hangs fails instead of stalling the suite.
class Watchdog {
public:
    Watchdog(const char* What, std::chrono::seconds Limit)
        : FThread([this, What, Limit] { Watch(What, Limit); })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FDone = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch(const char* What, std::chrono::seconds Limit)
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FWake.wait_for(lock, Limit, [this] { return FDone; })) {
            std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", What,
                         static_cast<long long>(Limit.count()));
            std::abort();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

}  // namespace tztest
