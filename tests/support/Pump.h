// Swapping the calling thread's message pump for the length of a scope.
#pragma once

#include <functional>

#include "MessagePump.h"

namespace tztest {

// Installs Pump on the calling thread; at the end of the scope runs
// Reinstall, which puts back the pump the thread had (by default none; a
// test on the Qt GUI thread passes InstallQtMessagePump).
class PumpScope {
public:
    explicit PumpScope(std::function<void()> Pump, void (*Reinstall)() = &RemovePump) : FReinstall(Reinstall)
    {
        SetMessagePump(std::move(Pump));
    }
    ~PumpScope() { FReinstall(); }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;

private:
    static void RemovePump() { SetMessagePump({}); }

    void (*FReinstall)();
};

}  // namespace tztest
