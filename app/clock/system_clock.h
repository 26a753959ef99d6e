// system_clock: the machine's clock in UTC, read and set in 100-ns units since 1601-01-01.
#pragma once

#include <cstdint>

std::int64_t system_clock_now_100ns();

// False when the clock could not be set (no right to set it).
bool system_clock_set_100ns(std::int64_t time);

// Best effort: the calling thread runs at real-time priority between the two
// calls, so that nothing comes between reading the clock and writing it back.
void system_clock_raise_priority();
void system_clock_restore_priority();
