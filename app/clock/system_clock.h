// system_clock: the machine's clock in UTC, read and set in 100-ns units since 1601-01-01.
#pragma once

#include "core/clock_values.h"
#include "core/pc_clock.h"

#include <cstdint>
#include <string>

// False when the clock could not be set (no right to set it).
bool system_clock_set_100ns(std::int64_t time);

// Moves the clock by delta from wherever it is at the moment of the call,
// so that the time spent before the call does not enter the step. False
// when the clock could not be set, with the reason in *why when given.
bool system_clock_step_100ns(std::int64_t delta, ClockFailure* why = nullptr);

// The system says its clock is kept right by network time, with a maximum
// error of at most max_error_ms.
bool system_clock_synchronised(int max_error_ms);

// The words of whoever refused the last step (timedated's own message)
// when its reason is ClockFailure::failed; empty when it gave none.
std::string system_clock_failure_words();

// Best effort: the calling thread runs at real-time priority between the two
// calls, so that nothing comes between reading the clock and writing it back.
// False when the system refused.
bool system_clock_raise_priority();
void system_clock_restore_priority();
