// pc_clock on Windows: the system time as a FILETIME against the performance counter.
#include "core/pc_clock.h"

#include <windows.h>

namespace {

std::int64_t from_file_time(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::int64_t system_clock_now_100ns()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return from_file_time(now);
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
    const auto mono = static_cast<std::int64_t>(ticks * 10000000.0L / frequency.QuadPart);
    return from_file_time(now) - mono;
}
