// timedated: steps the clock through systemd-timedated on D-Bus, for a
// program without the right to set the clock itself (Linux only).
#pragma once

#include "clock/system_clock.h"

#include <cstdint>
#include <string>

// Asks org.freedesktop.timedate1 for SetTime(delta_us, relative = true,
// interactive = false): the clock moves by delta_us from wherever it is when
// timedated sets it, so the round trip does not enter the step.
// ClockFailure::none when it did; otherwise why not: no bus, no timedated
// (or no answer within timedated_timeout_ms), network time synchronisation
// on, not authorised without asking. Never blocks longer than the time-out
// in all.
//
// The system bus, unless CORVANTA_TIMEDATE_BUS_ADDRESS names another bus
// (a D-Bus address): only the tests set it, to reach a fake timedated on a
// private bus.
ClockFailure timedated_step_us(std::int64_t delta_us);

inline constexpr int timedated_timeout_ms = 5000;

// timedated's own message for the last SetTime it refused for a reason
// none of the others names ("Failed to update context"); empty otherwise.
std::string timedated_failure_words();
