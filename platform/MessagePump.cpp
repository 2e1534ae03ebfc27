#include "MessagePump.h"

#include <memory>
#include <vector>

namespace {

using Pump = std::function<void()>;

// The pump is held on the heap so that a call in progress keeps running the
// function it began with while SetMessagePump, called from inside it,
// installs another: the replaced one is kept until the outermost call on the
// thread has returned.
struct ThreadPump {
    std::unique_ptr<Pump> Current;
    std::vector<std::unique_ptr<Pump>> Replaced;
    int Depth = 0;  // calls in progress, nested ones included
};

thread_local ThreadPump Hook;

class CallInProgress {
public:
    CallInProgress() { ++Hook.Depth; }
    ~CallInProgress()
    {
        if (--Hook.Depth == 0 && !Hook.Replaced.empty())
            Hook.Replaced.clear();
    }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};

}  // namespace

void SetMessagePump(std::function<void()> NewPump)
{
    std::unique_ptr<Pump> next = NewPump ? std::make_unique<Pump>(std::move(NewPump)) : nullptr;
    if (Hook.Depth > 0 && Hook.Current)
        Hook.Replaced.push_back(std::move(Hook.Current));
    Hook.Current = std::move(next);
}

void ProcessMessages()
{
    Pump* pump = Hook.Current.get();
    if (!pump)
        return;
    CallInProgress call;
    (*pump)();
}
