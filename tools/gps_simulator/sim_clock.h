// sim_clock: the machine clock (CLOCK_REALTIME, UTC) in nanoseconds and absolute sleeps on it.
#pragma once

#include <cstdint>

inline constexpr std::int64_t ns_per_ms = 1'000'000;
inline constexpr std::int64_t ns_per_second = 1'000'000'000;

std::int64_t real_now_ns();

// Returns at or after deadline (machine time); an absolute sleep, so a late
// wake-up is never carried into the next deadline.
void sleep_until_real_ns(std::int64_t deadline);

// The start of the whole second at or before ns.
inline std::int64_t second_floor_ns(std::int64_t ns)
{
    return ns - ((ns % ns_per_second) + ns_per_second) % ns_per_second;
}
