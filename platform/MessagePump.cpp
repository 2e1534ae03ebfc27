#include "MessagePump.h"

#include <memory>
#include <vector>

namespace {

using Pump = std::function<void()>;

// The pump is held on the heap so that a call in progress keeps running the
// function it began with while SetMessagePump, called from inside it,
// installs another: the replaced one is kept until the outermost call on the
// thread has returned.
struct PumpOwner {
    std::unique_ptr<Pump> Current;
    std::vector<std::unique_ptr<Pump>> Replaced;
};

// Only SetMessagePump and the end of a replacement touch the owner; the
// call path reads plain thread-locals, which need no guard on each access.
thread_local PumpOwner Owner;
thread_local Pump* Current = nullptr;
thread_local int Depth = 0;  // calls in progress, nested ones included
thread_local bool AnyReplaced = false;

class CallInProgress {
public:
    CallInProgress() { ++Depth; }
    ~CallInProgress()
    {
        if (--Depth == 0 && AnyReplaced) {
            Owner.Replaced.clear();
            AnyReplaced = false;
        }
    }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};

// Apart from ProcessMessages, so that a call with no pump set, which a
// caller may make on every small step, returns without setting up the guard.
[[gnu::noinline]] void RunPump(Pump& Running)
{
    CallInProgress call;
    Running();
}

}  // namespace

void SetMessagePump(std::function<void()> NewPump)
{
    std::unique_ptr<Pump> next = NewPump ? std::make_unique<Pump>(std::move(NewPump)) : nullptr;
    if (Depth > 0 && Owner.Current) {
        Owner.Replaced.push_back(std::move(Owner.Current));
        AnyReplaced = true;
    }
    Owner.Current = std::move(next);
    Current = Owner.Current.get();
}

void ProcessMessages()
{
    if (Pump* pump = Current)
        RunPump(*pump);
}
