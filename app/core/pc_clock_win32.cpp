// pc_clock on Windows: the system time as a FILETIME against the performance counter.
#include "core/pc_clock.h"

#include <windows.h>

namespace {

std::int64_t from_file_time(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

std::int64_t from_counter(long double ticks, const LARGE_INTEGER& frequency)
{
    return static_cast<std::int64_t>(ticks * 10000000.0L / frequency.QuadPart);
}

}  // namespace

// Every time stamp, to the system's best resolution: GetSystemTimeAsFileTime
// moves only at the timer tick (15.6 ms by default).
std::int64_t system_clock_now_100ns()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return from_file_time(now);
}

std::int64_t monotonic_now_100ns()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return from_counter(static_cast<long double>(now.QuadPart), frequency);
}

std::int64_t system_clock_minus_monotonic_100ns()
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    QueryPerformanceCounter(&after);
    const long double ticks = (static_cast<long double>(before.QuadPart) + after.QuadPart) / 2;
    const std::int64_t mono = from_counter(ticks, frequency);
    return from_file_time(now) - mono;
}
