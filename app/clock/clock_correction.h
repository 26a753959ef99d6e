// clock_correction: the analysis thread, which decodes the received sentences
// and sets the clock from them on request.
#pragma once

#include "gps/gps_fix.h"

#include <cstdint>

// The analysis thread's body; never returns.
void analiz_com_thread_func();

// Sets the clock's time of day (and its date, when the fix carries a year
// after 2007) from the fix. Nonzero when the clock was set.
int set_clock_from_fix(const GpsFix& fix);

// Moves the clock to the nearest whole second; x.500 goes down.
void round_clock_to_second();

// 0, or -1 when the clock could not be set.
int shift_clock_ms(std::int64_t delta_ms);
