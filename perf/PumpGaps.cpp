#include "PumpGaps.h"

#include <algorithm>
#include <cstdlib>
#include <string>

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
    char text[128];
    ssize_t n = FSchedStat >= 0 ? ::pread(FSchedStat, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return {};
    text[n] = '\0';
    // "<ns on the CPU> <ns waiting on a run queue> <time slices>"
    char* rest = nullptr;
    SchedTimes times;
    times.RunNs = std::strtoll(text, &rest, 10);
    times.WaitNs = std::strtoll(rest, nullptr, 10);
    return times;
}

void PumpGaps::Begin()
{
    FLast = std::chrono::steady_clock::now();
    FLastTimes = ReadSchedTimes();
    FStarted = true;
}

double PumpGaps::Gap()
{
    auto now = std::chrono::steady_clock::now();
    SchedTimes times = ReadSchedTimes();
    double wall = std::chrono::duration<double>(now - FLast).count();
    double waited = double(times.WaitNs - FLastTimes.WaitNs) * 1e-9;
    double ran = double(times.RunNs - FLastTimes.RunNs) * 1e-9;
    FMaxWall = std::max(FMaxWall, wall);
    if (wall - waited > FMaxOnCpu) {
        FMaxOnCpu = wall - waited;
        FBlocked = std::max(0.0, wall - waited - ran);
    }
    FLast = now;
    FLastTimes = times;
    return wall - waited;
}

void PumpGaps::Mark()
{
    // Without Begin(), the time before the first call is not a gap.
    if (FStarted) {
        double onCpu = Gap();
        if (FCalls == 0)
            FFirstOnCpu = onCpu;
    } else {
        Begin();
    }
    ++FCalls;
}

void PumpGaps::End()
{
    if (FStarted)
        FLastOnCpu = Gap();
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
}
