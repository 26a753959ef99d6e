// build_date: the day this program was built, the floor of every date it believes.
#pragma once

#include "core/utc_time.h"

// A receiver cannot tell the time before the program that reads it existed:
// an earlier date is a week-number rollover.
CivilDate program_build_date();
