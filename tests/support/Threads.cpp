/*
 * Reads the process's threads from /proc and holds chosen ones inside a signal handler. A
 * ThreadHold installs the handler, Hold signals one thread, and the handler naps in a loop until
 * the shared flag HoldReleased turns true. Release sets that flag, and so does a timer thread when
 * the limit passes. CpuPinning narrows the calling thread's CPU set and puts the old one back at
 * the end of its scope.
 */
#include "Threads.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

std::vector<int> ThreadIds()
{
    std::vector<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(std::stoi(entry.path().filename().string()));
    return ids;
}

bool SleepsOnFutex(int Tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(Tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses and may
    // hold anything but the last ')'.
    const size_t close = line.rfind(')');
    // In "7 (a)b) S 1" the last ')' is at index 6 and the state at 8. A thread that is gone leaves
    // the line empty, which gives false.
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S')
        return false;
    // The system call the thread is blocked in, by number.
    long number = -1;
    std::ifstream(task + "/syscall") >> number;
    return number == SYS_futex;
}

namespace {

// The thread hold in force, and whether it has let go; a signal handler can
// reach nothing else.
std::atomic<bool> HoldReleased{true};
constexpr int HoldSignal = SIGUSR2;

void Held(int)
{
    // nanosleep can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    while (!HoldReleased.load()) {
        const timespec pause{0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    errno = saved;
}

}  // namespace

struct ThreadHold::Before {
    struct sigaction Action {};
};

ThreadHold::ThreadHold(std::chrono::seconds Limit) : FBefore(std::make_unique<Before>())
{
    // Cleared before the handler is installed, or a held thread would return at once.
    HoldReleased = false;
    struct sigaction held {};
    held.sa_handler = &Held;
    held.sa_flags = SA_RESTART;
    sigemptyset(&held.sa_mask);
    sigaction(HoldSignal, &held, &FBefore->Action);
    FTimer = std::thread([this, Limit] {
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate is tested before the first wait too, so a Release that comes before the
        // timer thread gets here still counts.
        if (!FWake.wait_for(lock, Limit, [this] { return FReleased; }))
            FByTime = true;
        HoldReleased = true;
    });
}

ThreadHold::~ThreadHold()
{
    Release();
    // The timer uses the lock and the flags, so it must end before they are destroyed.
    FTimer.join();
    sigaction(HoldSignal, &FBefore->Action, nullptr);
}

void ThreadHold::Hold(int Tid)
{
    ::syscall(SYS_tgkill, ::getpid(), Tid, HoldSignal);
}

void ThreadHold::Release()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = true;
    }
    HoldReleased = true;
    FWake.notify_one();
}

int AllowedCpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct CpuPinning::Before {
    cpu_set_t Set;
};

CpuPinning::CpuPinning(int Cpus) : FBefore(std::make_unique<Before>())
{
    if (sched_getaffinity(0, sizeof FBefore->Set, &FBefore->Set) != 0)
        return;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    // With CPUs 2, 3 and 6 allowed and Cpus 2, this picks 2 and 3.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < Cpus; ++cpu)
        if (CPU_ISSET(cpu, &FBefore->Set)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    FAllowed = sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

CpuPinning::~CpuPinning()
{
    if (FAllowed)
        sched_setaffinity(0, sizeof FBefore->Set, &FBefore->Set);
}

}  // namespace tztest
