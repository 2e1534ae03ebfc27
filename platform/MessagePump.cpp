#include "MessagePump.h"

namespace {
thread_local std::function<void()> ThreadPump;
}

void SetMessagePump(std::function<void()> Pump)
{
    ThreadPump = std::move(Pump);
}

void ProcessMessages()
{
    if (ThreadPump)
        ThreadPump();
}
