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
    FLast = std::chrono::steady_clock::now();
    FLastTimes = ReadSchedTimes();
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

void PumpGaps::Mark()
{
    auto now = std::chrono::steady_clock::now();
    SchedTimes times = ReadSchedTimes();
    // The gap before the first call is the run's start, not a gap between
    // two pump calls.
    if (FCalls > 0) {
        double wall = std::chrono::duration<double>(now - FLast).count();
        double waited = double(times.WaitNs - FLastTimes.WaitNs) * 1e-9;
        double ran = double(times.RunNs - FLastTimes.RunNs) * 1e-9;
        FMaxWall = std::max(FMaxWall, wall);
        if (wall - waited > FMaxOnCpu) {
            FMaxOnCpu = wall - waited;
            FBlocked = std::max(0.0, wall - waited - ran);
        }
    }
    FLast = now;
    FLastTimes = times;
    ++FCalls;
}

void GapFigures::Record(const std::function<void()>& Run)
{
    PumpGaps gaps;
    Run();
    Add(gaps);
}

void GapFigures::Add(const PumpGaps& Gaps)
{
    WallMs.push_back(Gaps.MaxWallMs());
    OnCpuMs.push_back(Gaps.MaxOnCpuMs());
    BlockedMs.push_back(Gaps.BlockedMs());
}
