// system_clock: the machine's clock in UTC, read and set in 100-ns units since 1601-01-01.
#pragma once

#include "core/pc_clock.h"

#include <cstdint>

// False when the clock could not be set (no right to set it).
bool system_clock_set_100ns(std::int64_t time);

// Why the clock could not be set, for the user: each asks for a different remedy.
enum class ClockFailure {
    none,
    not_permitted,    // no right to set the clock, and no one to ask
    network_time_on,  // timedated refuses while network time synchronisation is on
    not_authorised,   // polkit said no
    no_timedated,     // the bus has no timedated, or it gave no answer in time
    no_bus,           // no system bus
    no_clock_service,   // Windows: no Corvanta Time Service to ask
    not_a_time_setter,  // Windows: the user is not in Corvanta Time Setters
    service_refused,    // Windows: the service refused the step (too large, too soon)
    failed,             // anything else
};

// Moves the clock by delta from wherever it is at the moment of the call,
// so that the time spent before the call does not enter the step. False
// when the clock could not be set, with the reason in *why when given.
bool system_clock_step_100ns(std::int64_t delta, ClockFailure* why = nullptr);

// The system says its clock is kept right by network time, with a maximum
// error of at most max_error_ms.
bool system_clock_synchronised(int max_error_ms);

// Best effort: the calling thread runs at real-time priority between the two
// calls, so that nothing comes between reading the clock and writing it back.
void system_clock_raise_priority();
void system_clock_restore_priority();
