// clock_correction: the analysis thread, which decodes the received sentences
// and sets the clock from them on request.
#pragma once

#include "core/gps_fix.h"

#include <chrono>
#include <cstdint>
#include <optional>

// The analysis thread's body; never returns.
void analiz_com_thread_func();

// Start-up: the analysis thread (once), and the 1PPS watch beside the reader
// whenever it holds its port.
void start_clock_threads();

// The GUI's line test: served by the analysis thread, woken for it.
void request_pps_check();

// After this long without a byte, nothing said about the receiver holds.
inline constexpr auto receiver_silent_after = std::chrono::seconds(2);

// Sets the clock from the fix (see clock_target_for_fix). Nonzero when the
// clock was set; 0 when it was refused or could not be set.
int set_clock_from_fix(const GpsFix& fix);

enum class ClockRefusal {
    none,
    no_time,          // not a time of day the clock can take (a leap second)
    no_date_far_off,  // no date of its own second, and the PC's date would put it over 12 h away
    date_too_late,    // more than 20 years after the build: a receiver's fault
    date_implausible,  // before the build by more than one week rollover, or moved by one
                       // away from a PC clock that is itself plausible
};

struct ClockTarget {
    ClockRefusal refusal;
    std::int64_t time_100ns;  // UTC, 100-ns units since 1601; valid when refusal is none
};

// The moment the fix's time of day stands for: on the date of its own second
// where the fix has one, else on the PC's date (now_100ns) when that lands
// within 12 hours of the PC's clock. A date and a time of day from
// different seconds are never combined. A date moved on by a week-number
// rollover is used when it lands within a day of the PC's clock, or when
// the PC's clock is before the build (a dead clock battery).
ClockTarget clock_target_for_fix(const GpsFix& fix, std::int64_t now_100ns, const CivilDate& build_date);

// Moves the clock to the nearest whole second; x.500 goes down.
void round_clock_to_second();

// 0, or -1 when the clock could not be set.
int shift_clock_ms(std::int64_t delta_ms);
