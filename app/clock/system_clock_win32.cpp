// system_clock on Windows: the system time as a FILETIME, SetSystemTime, and
// the real-time priority class around a read-modify-write of the clock.
#include "clock/system_clock.h"

#include <windows.h>

std::int64_t system_clock_now_100ns()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool system_clock_set_100ns(std::int64_t time)
{
    if (time < 0)
        return false;
    FILETIME file;
    file.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) & 0xFFFFFFFFu);
    file.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
    SYSTEMTIME system;
    if (!FileTimeToSystemTime(&file, &system))
        return false;
    return SetSystemTime(&system) != FALSE;
}

void system_clock_raise_priority()
{
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
}

void system_clock_restore_priority()
{
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}
