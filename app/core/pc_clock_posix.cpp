// pc_clock on Linux: CLOCK_REALTIME against CLOCK_MONOTONIC.
#include "core/pc_clock.h"

#include <time.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_difference = 11644473600LL;

}  // namespace

std::int64_t system_clock_now_100ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Unix seconds are moved to the 1601 epoch before scaling. tv_nsec / 100 drops the remainder,
    // so 999 ns becomes 9 units.
    return (static_cast<std::int64_t>(ts.tv_sec) + epoch_difference) * 10000000LL + ts.tv_nsec / 100;
}

std::int64_t monotonic_now_100ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
}

std::int64_t system_clock_minus_monotonic_100ns()
{
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const std::int64_t now = system_clock_now_100ns();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // This averages the monotonic readings taken on either side of the realtime read, centring
    // them on it. Seconds and nanoseconds are summed separately, then halved once.
    const std::int64_t mono = ((static_cast<std::int64_t>(before.tv_sec) + after.tv_sec) * 10000000LL
                               + (before.tv_nsec + after.tv_nsec) / 100) / 2;
    return now - mono;
}
