// pc_clock: reading the machine's clock, which every part time-stamps with
// (setting it is the clock subsystem's).
#pragma once

#include <cstdint>

// UTC in 100-ns units since 1601-01-01.
std::int64_t system_clock_now_100ns();

// A clock that never steps, in 100-ns units from an arbitrary start: the
// time base of line edges and byte arrivals.
std::int64_t monotonic_now_100ns();

// The PC clock minus a clock that never steps (the monotonic clock), now:
// times kept as monotonic ones stay right across steps, anyone's.
std::int64_t system_clock_minus_monotonic_100ns();
