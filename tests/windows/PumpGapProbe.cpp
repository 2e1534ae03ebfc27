// How long the calling thread of a threaded run goes without a pump call
// on Windows (or under Wine): the largest gap in the thread's own CPU time,
// in wall-clock time, and in wall-clock time less the time it waited for a
// CPU, for Compress and Decompress of generated text. Prints figures and
// asserts nothing about them; exits 1 only when a round trip goes wrong.
//
//   pump_gap_probe [MiB...]      (default: 4 32)
//
// Under Wine the thread's CPU time comes from Linux itself: the Wine thread
// is a Linux thread, and a system call of Linux's (clock_gettime of the
// thread's CPU clock) made straight from the program gives its time to the
// nanosecond. Linux's /proc/thread-self/schedstat gives the time it waited
// for a CPU; its CPU time there is brought up to date only at the
// scheduler's ticks, a millisecond off at times, too coarse for the gaps.
// Elsewhere GetThreadTimes, which counts in the system's timer ticks and so
// cannot show a gap under one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "Generated.h"
#include "TZLIB.h"

namespace {

struct ThreadTimes {
    int64_t OnCpuNs = 0;
    int64_t QueuedNs = 0;  // runnable, waiting for a CPU
};

// The calling thread's times, read at every pump call.
class ThreadClock {
public:
    ThreadClock()
        : FStat(CreateFileW(L"Z:\\proc\\thread-self\\schedstat", GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr))
    {}
    ~ThreadClock()
    {
        if (FStat != INVALID_HANDLE_VALUE)
            CloseHandle(FStat);
    }
    ThreadClock(const ThreadClock&) = delete;
    ThreadClock& operator=(const ThreadClock&) = delete;

    const char* Source() const
    {
        return FStat == INVALID_HANDLE_VALUE ? "GetThreadTimes"
               : LinuxThreadCpuNs() >= 0      ? "Linux's clock_gettime, queued from schedstat"
                                              : "Linux's schedstat";
    }

    ThreadTimes Now() const { return FStat != INVALID_HANDLE_VALUE ? FromSchedstat() : FromWindows(); }

private:
    // Linux's clock_gettime(CLOCK_THREAD_CPUTIME_ID), called as Linux's
    // system call 228 where the program runs under Wine on x86-64 Linux.
    static int64_t LinuxThreadCpuNs()
    {
#if defined(__x86_64__)
        int64_t time[2] = {0, 0};  // Linux's struct timespec
        long result;
        asm volatile("syscall" : "=a"(result) : "a"(228L), "D"(3L), "S"(time) : "rcx", "r11", "memory");
        return result == 0 ? time[0] * 1000000000 + time[1] : -1;
#else
        return -1;
#endif
    }

    ThreadTimes FromSchedstat() const
    {
        char text[128] = {};
        DWORD got = 0;
        OVERLAPPED start{};
        if (!ReadFile(FStat, text, sizeof text - 1, &got, &start))
            return {};
        // "<ns on a CPU> <ns waiting on a run queue> <time slices>"
        char* rest = nullptr;
        ThreadTimes times;
        times.OnCpuNs = std::strtoll(text, &rest, 10);
        times.QueuedNs = std::strtoll(rest, nullptr, 10);
        if (const int64_t precise = LinuxThreadCpuNs(); precise >= 0)
            times.OnCpuNs = precise;
        return times;
    }

    static ThreadTimes FromWindows()
    {
        FILETIME created, ended, kernel, user;
        if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
            return {};
        const auto ticks = [](const FILETIME& Time) {
            return int64_t(uint64_t(Time.dwHighDateTime) << 32 | Time.dwLowDateTime);
        };
        return {(ticks(kernel) + ticks(user)) * 100, 0};
    }

    HANDLE FStat;
};

int64_t WallNs()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return int64_t(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return int64_t(now.QuadPart / frequency * 1000000000 + now.QuadPart % frequency * 1000000000 / frequency);
}

// The largest gaps of one run, its edges included, in ms; and of those,
// the wall-clock ones at its edges: from its call to the first pump call
// (the workers' start) and from the last one to its return.
struct Gaps {
    double OnCpu = 0, Wall = 0, WallLessQueued = 0;
    double FirstWall = 0, LastWall = 0, FirstOnCpu = 0;
    int64_t Calls = 0;
};

class GapMeter {
public:
    explicit GapMeter(const ThreadClock& Clock) : FClock(Clock) { Mark(); }

    void Mark()
    {
        const int64_t wall = WallNs();
        const ThreadTimes times = FClock.Now();
        FGaps.LastWall = double(wall - FLastWall) * 1e-6;
        if (FCalls == 1) {
            FGaps.FirstWall = FGaps.LastWall;
            FGaps.FirstOnCpu = double(times.OnCpuNs - FLast.OnCpuNs) * 1e-6;
        }
        if (FCalls > 0) {
            FGaps.OnCpu = std::max(FGaps.OnCpu, double(times.OnCpuNs - FLast.OnCpuNs) * 1e-6);
            FGaps.Wall = std::max(FGaps.Wall, double(wall - FLastWall) * 1e-6);
            FGaps.WallLessQueued = std::max(
                FGaps.WallLessQueued, double(wall - FLastWall - (times.QueuedNs - FLast.QueuedNs)) * 1e-6);
        }
        FLast = times;
        FLastWall = wall;
        ++FCalls;
    }

    Gaps Result() const
    {
        Gaps gaps = FGaps;
        gaps.Calls = FCalls - 2;  // less the run's two edges
        return gaps;
    }

private:
    const ThreadClock& FClock;
    ThreadTimes FLast;
    int64_t FLastWall = 0;
    int64_t FCalls = 0;
    Gaps FGaps;
};

// Runs Run with the pump measuring it, from its call to its return.
template <class Run>
Gaps Measure(const ThreadClock& Clock, Run run)
{
    GapMeter meter(Clock);
    SetMessagePump([&] { meter.Mark(); });
    const int result = run();
    meter.Mark();
    SetMessagePump({});
    if (result != 0) {
        std::fprintf(stderr, "a run failed: %d\n", result);
        std::exit(1);
    }
    return meter.Result();
}

void Show(const char* Job, int MiB, const std::vector<Gaps>& Runs)
{
    Gaps most;
    for (const Gaps& run : Runs) {
        most.OnCpu = std::max(most.OnCpu, run.OnCpu);
        most.Wall = std::max(most.Wall, run.Wall);
        most.WallLessQueued = std::max(most.WallLessQueued, run.WallLessQueued);
        most.FirstWall = std::max(most.FirstWall, run.FirstWall);
        most.LastWall = std::max(most.LastWall, run.LastWall);
        most.FirstOnCpu = std::max(most.FirstOnCpu, run.FirstOnCpu);
        most.Calls = std::max(most.Calls, run.Calls);
    }
    std::printf("%-10s %3d MiB, %zu runs, up to %lld pump calls; largest gap: CPU %.3f ms, wall %.3f ms "
                "(less queued %.3f ms); at the start: CPU %.3f ms, wall %.3f ms; at the end: wall %.3f ms\n",
                Job, MiB, Runs.size(), static_cast<long long>(most.Calls), most.OnCpu, most.Wall,
                most.WallLessQueued, most.FirstOnCpu, most.FirstWall, most.LastWall);
}

void ProbeSize(const ThreadClock& Clock, int MiB, int Runs)
{
    const std::vector<uint8_t> input = tztest::GeneratedText::Instance().Bytes(size_t(MiB) << 20);
    TMemoryStream source;
    source.WriteBuffer(input.data(), int32_t(input.size()));
    std::vector<Gaps> packing, unpacking;
    TMemoryStream packed;
    for (int run = 0; run < Runs; ++run) {
        source.SetPosition(0);
        packed.Clear();
        TZLibThreadedCompressionStream compressor;
        packing.push_back(Measure(Clock, [&] { return compressor.Compress(&source, &packed, 6); }));
    }
    for (int run = 0; run < Runs; ++run) {
        packed.SetPosition(0);
        TMemoryStream restored;
        TZLibThreadedDecompressionStream restorer;
        unpacking.push_back(Measure(Clock, [&] { return restorer.Decompress(&packed, &restored); }));
        if (restored.Size() != int64_t(input.size()) ||
            !std::equal(input.begin(), input.end(), static_cast<const uint8_t*>(restored.Memory()))) {
            std::fprintf(stderr, "%d MiB did not come back\n", MiB);
            std::exit(1);
        }
    }
    Show("Compress", MiB, packing);
    Show("Decompress", MiB, unpacking);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {4, 32};
    ThreadClock clock;
    std::printf("thread CPU time from %s\n", clock.Source());
    for (int MiB : sizes)
        ProbeSize(clock, MiB, 5);
    return 0;
}
