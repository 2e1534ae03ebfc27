#include "ThreadedRun.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace tzthreaded {

namespace {

// Niceness added to the workers. A third of the weight of the pump thread
// is enough for the scheduler to give it a CPU the moment it wakes (its
// deadline comes well before a worker's), while the workers keep a fair
// part of a machine that other programs load too; more costs them there
// without helping the pump thread.
constexpr int WorkerNiceness = 5;

// A write of this size into memory or the page cache stays well inside the
// pump's millisecond, also where it first touches the pages of a growing
// memory stream, the slowest write there is.
constexpr int64_t WritePiece = 256 << 10;

}  // namespace

void LowerThreadPriority()
{
    // Linux keeps a niceness per thread; PRIO_PROCESS with a thread id sets
    // that thread's alone. Raising it needs no privilege.
    const id_t self = id_t(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, self, std::min(now + WorkerNiceness, 19));
}

namespace {

long Futex(std::atomic<uint32_t>* Word, int Operation, uint32_t Value, const timespec* Limit)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(Word), Operation, Value, Limit, nullptr, 0);
}

}  // namespace

void Signal::Notify(int Sleepers)
{
    FCount.fetch_add(1, std::memory_order_release);
    Futex(&FCount, FUTEX_WAKE_PRIVATE, uint32_t(Sleepers), nullptr);
}

void Signal::Wait(uint32_t Seen)
{
    Futex(&FCount, FUTEX_WAIT_PRIVATE, Seen, nullptr);
}

void Signal::WaitFor(uint32_t Seen, std::chrono::microseconds Limit)
{
    const timespec limit{time_t(Limit.count() / 1000000), long(Limit.count() % 1000000) * 1000};
    Futex(&FCount, FUTEX_WAIT_PRIVATE, Seen, &limit);
}

int AvailableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

bool Workers::Start(std::function<void()> Body, bool Lowered)
{
    try {
        FThreads.emplace_back([this, Body = std::move(Body), Lowered] {
            if (Lowered)
                LowerThreadPriority();
            Body();
            FEnded.fetch_add(1, std::memory_order_release);
            FEnd.Notify(Signal::All);
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Workers::AwaitEnd(std::chrono::microseconds Limit)
{
    const int started = int(FThreads.size());
    const uint32_t seen = FEnd.Value();
    if (FEnded.load(std::memory_order_acquire) == started)
        return true;
    FEnd.WaitFor(seen, Limit);
    return FEnded.load(std::memory_order_acquire) == started;
}

bool Workers::JoinOne()
{
    if (FThreads.empty()) {
        FEnded = 0;
        return false;
    }
    if (FThreads.back().joinable())
        FThreads.back().join();
    FThreads.pop_back();
    return true;
}

void Workers::JoinAll()
{
    for (std::thread& thread : FThreads)
        if (thread.joinable())
            thread.join();
    FThreads.clear();
    FEnded = 0;
}

std::exception_ptr JoinPumped(Workers& Crew)
{
    std::exception_ptr failure;
    auto pump = [&failure] {
        try {
            ProcessMessages();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    while (!failure && !Crew.AwaitEnd(PumpSlice))
        pump();
    // A join can free the thread's stack, which takes long enough for a
    // few of them to add up to a gap.
    while (Crew.JoinOne())
        if (!failure)
            pump();
    return failure;
}

void WritePumped(TStream* Dest, const uint8_t* Data, int64_t Count)
{
    for (int64_t at = 0; at < Count; at += WritePiece) {
        ProcessMessages();
        Dest->WriteBuffer(Data + at, int32_t(std::min(WritePiece, Count - at)));
    }
}

}  // namespace tzthreaded
