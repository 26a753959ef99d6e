// system_clock's priority pair on Windows: the calling thread alone is
// raised, never the process, whose class would lift every thread (the
// window's included) and, restored by one thread, drop another's raise.
#include "clock/system_clock.h"

#include <windows.h>

namespace {

// Nested pairs (a step inside a correction) restore once, at the outer end.
thread_local int raised = 0;
thread_local int saved = THREAD_PRIORITY_NORMAL;

}  // namespace

bool system_clock_raise_priority()
{
    if (raised++ > 0)
        return true;
    saved = GetThreadPriority(GetCurrentThread());
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

void system_clock_restore_priority()
{
    if (raised == 0 || --raised > 0)
        return;
    if (saved != THREAD_PRIORITY_ERROR_RETURN)
        SetThreadPriority(GetCurrentThread(), saved);
}
