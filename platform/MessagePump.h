// The hook through which long-running work keeps a GUI responsive.
//
// A GUI installs, for its own thread, a function that dispatches every event
// pending on that thread and returns once none is left. Code that runs for a
// long time on that thread calls ProcessMessages() between steps, so that
// clicks, repaints and timers are handled nested inside the work.
//
// A caller may call ProcessMessages() once per small step of its work, so
// the pump must be cheap when nothing is pending (about a microsecond or
// less).
#pragma once

#include <functional>

#include "TZExport.h"

// Sets the calling thread's pump; an empty function (the default) means the
// thread has no event queue. May be called from inside the pump itself: the
// function running goes on to its end (it is destroyed only once the
// outermost ProcessMessages call on the thread has returned), and the new one
// is called from the next ProcessMessages on.
TZLIB_API void SetMessagePump(std::function<void()> Pump);

// Runs the calling thread's pump; returns at once when none is set.
// Exceptions thrown by the pump pass through.
TZLIB_API void ProcessMessages();
