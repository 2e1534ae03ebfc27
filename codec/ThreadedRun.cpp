#include "ThreadedRun.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace tzthreaded {

namespace {

// Niceness added to the workers. Enough that a waking pump thread takes a
// CPU from a worker at once rather than queueing behind a time slice, yet
// the workers still get most of an otherwise idle machine.
constexpr int WorkerNiceness = 10;

// A write of this size into memory or the page cache takes some tens of
// microseconds.
constexpr int64_t WritePiece = 1 << 20;

}  // namespace

int Percent(int64_t Done, int64_t Size)
{
    if (Size <= 0)
        return 100;
    uint64_t size = uint64_t(Size);
    uint64_t done = uint64_t(std::max<int64_t>(Done, 0));
    // Exact while the product cannot overflow; dividing the size first
    // keeps it from overflowing at any size.
    uint64_t percent = size <= 10000000 ? done * 100 / size : done / (size / 100);
    return int(std::min<uint64_t>(percent, 100));
}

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

bool Workers::Start(std::function<void()> Body)
{
    try {
        FThreads.emplace_back([Body = std::move(Body)] {
            LowerThreadPriority();
            Body();
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Workers::JoinAll()
{
    for (std::thread& thread : FThreads)
        if (thread.joinable())
            thread.join();
    FThreads.clear();
}

int64_t ReadFully(TStream* Source, uint8_t* Buffer, int64_t Count)
{
    int64_t got = 0;
    while (got < Count) {
        const int32_t ask = int32_t(std::min<int64_t>(Count - got, INT32_MAX));
        const int32_t n = Source->Read(Buffer + got, ask);
        if (n <= 0)
            break;
        got += std::min(n, ask);
    }
    return got;
}

void WritePumped(TStream* Dest, const uint8_t* Data, int64_t Count)
{
    for (int64_t at = 0; at < Count; at += WritePiece) {
        ProcessMessages();
        Dest->Write(Data + at, int32_t(std::min(WritePiece, Count - at)));
    }
}

int Conclude(int Result, TStream* Source, TStream* Dest)
{
    if (Result == Z_OK)
        Dest->SetPosition(0);
    else
        Dest->SetSize(0);
    Source->SetPosition(0);
    return Result;
}

}  // namespace tzthreaded
