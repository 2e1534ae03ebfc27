/*
 * Measures how long a thread goes between message pump calls by reading three clocks at every mark
 * and keeping the largest differences. The constructor installs Mark as the pump; Begin sets the
 * reference point, each later Mark closes one gap and opens the next, and End closes the last.
 * Construction and marks must happen on the same thread, since the schedstat file is that of the
 * constructing thread while the CPU clock is read for the caller.
 */
#include "PumpGaps.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <time.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "MessagePump.h"

PumpGaps::PumpGaps()
{
    std::string path = "/proc/self/task/" + std::to_string(long(::syscall(SYS_gettid))) + "/schedstat";
    FSchedStat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    SetMessagePump([this] { Mark(); });
}

PumpGaps::~PumpGaps()
{
    SetMessagePump({});
    if (FSchedStat >= 0)
        ::close(FSchedStat);
}

PumpGaps::SchedTimes PumpGaps::ReadSchedTimes() const
{
    SchedTimes times;
    timespec cpu{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        times.CpuNs = int64_t(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    char text[128];
    // Reading at offset 0 lets one open descriptor serve every mark. On failure WaitNs stays 0, so
    // no wait is subtracted.
    ssize_t n = FSchedStat >= 0 ? ::pread(FSchedStat, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return times;
    text[n] = '\0';
    // "<ns on the CPU> <ns waiting on a run queue> <time slices>"
    char* rest = nullptr;
    (void)std::strtoll(text, &rest, 10);
    times.WaitNs = std::strtoll(rest, nullptr, 10);
    return times;
}

void PumpGaps::Begin()
{
    FLast = std::chrono::steady_clock::now();
    FLastTimes = ReadSchedTimes();
    FStarted = true;
}

PumpGaps::GapTimes PumpGaps::Gap()
{
    auto now = std::chrono::steady_clock::now();
    SchedTimes times = ReadSchedTimes();
    double wall = std::chrono::duration<double>(now - FLast).count();
    double waited = double(times.WaitNs - FLastTimes.WaitNs) * 1e-9;
    double ran = double(times.CpuNs - FLastTimes.CpuNs) * 1e-9;
    FMaxWall = std::max(FMaxWall, wall);
    FMaxCpu = std::max(FMaxCpu, ran);
    // Blocked time belongs to the gap with the largest on-CPU figure, not to the largest wall gap.
    // With 10 ms of wall time, 3 waited and 5 run, the figure is 7 and 2 were blocked. The clocks
    // are read one after another, so a small negative remainder is cut to 0.
    if (wall - waited > FMaxOnCpu) {
        FMaxOnCpu = wall - waited;
        FBlocked = std::max(0.0, wall - waited - ran);
    }
    FLast = now;
    FLastTimes = times;
    return {wall - waited, ran};
}

void PumpGaps::Mark()
{
    // Without Begin(), the time before the first call is not a gap.
    if (FStarted) {
        const GapTimes gap = Gap();
        // FCalls is raised only after this test, so 0 means the gap that started at Begin().
        if (FCalls == 0) {
            FFirstOnCpu = gap.OnCpu;
            FFirstCpu = gap.Cpu;
        }
    } else {
        Begin();
    }
    ++FCalls;
}

void PumpGaps::End()
{
    if (FStarted) {
        const GapTimes gap = Gap();
        FLastOnCpu = gap.OnCpu;
        FLastCpu = gap.Cpu;
    }
}

void GapFigures::Record(const std::function<void()>& Run)
{
    PumpGaps gaps;
    gaps.Begin();
    Run();
    gaps.End();
    Add(gaps);
}

void GapFigures::Add(const PumpGaps& Gaps)
{
    WallMs.push_back(Gaps.MaxWallMs());
    OnCpuMs.push_back(Gaps.MaxOnCpuMs());
    BlockedMs.push_back(Gaps.BlockedMs());
    FirstOnCpuMs.push_back(Gaps.FirstOnCpuMs());
    LastOnCpuMs.push_back(Gaps.LastOnCpuMs());
    CpuMs.push_back(Gaps.MaxCpuMs());
    FirstCpuMs.push_back(Gaps.FirstCpuMs());
    LastCpuMs.push_back(Gaps.LastCpuMs());
}
