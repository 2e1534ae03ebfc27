#include "ThreadedRun.h"

#include <new>

#include "System.h"

namespace tzthreaded {

namespace {

// A write of this size into memory or the page cache stays well inside the
// pump's millisecond, also where it first touches the pages of a growing
// memory stream, the slowest write there is: now and then the system's
// first touch of fresh pages costs a few hundred microseconds on its own,
// and the write's share must leave room for it.
constexpr int64_t WritePiece = 64 << 10;

}  // namespace

void Signal::Notify(int Sleepers)
{
    FCount.fetch_add(1, std::memory_order_release);
    tzsys::WakeWaiters(FCount, Sleepers);
}

void Signal::Wait(uint32_t Seen)
{
    tzsys::WaitForChange(FCount, Seen);
}

void Signal::WaitFor(uint32_t Seen, std::chrono::microseconds Limit)
{
    tzsys::WaitForChange(FCount, Seen, Limit);
}

void LowerThreadPriority()
{
    tzsys::LowerThreadPriority();
}

int AvailableCpus()
{
    return tzsys::AvailableCpus();
}

bool Workers::Start(std::function<void()> Body, bool Lowered)
{
    try {
        FThreads.reserve(FThreads.size() + 1);
        auto body = std::make_unique<std::function<void()>>([this, Body = std::move(Body), Lowered] {
            if (Lowered)
                LowerThreadPriority();
            Body();
            FEnded.fetch_add(1, std::memory_order_release);
            FEnd.Notify(Signal::All);
        });
        tzsys::ThreadId thread;
        if (!tzsys::StartThread(Run, body.get(), thread))
            return false;
        FThreads.push_back({thread, std::move(body)});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Workers::Run(void* Body) noexcept
{
    (*static_cast<std::function<void()>*>(Body))();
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
    tzsys::JoinThread(FThreads.back().Thread);
    FThreads.pop_back();
    return true;
}

void Workers::JoinAll()
{
    while (JoinOne()) {
    }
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
