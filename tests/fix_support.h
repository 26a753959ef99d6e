// A decoded fix for the tests: a time of day, and the date of the RMC that
// was sent at rmc_second_of_day (year 0: no RMC yet).
#pragma once

#include "core/gps_fix.h"

inline GpsFix fix_at(int hour, int minute, int second, int ms = 0, CivilDate rmc_date = {},
                     int rmc_second_of_day = 0)
{
    GpsFix fix{};
    fix.hour = static_cast<std::uint8_t>(hour);
    fix.minute = static_cast<std::uint8_t>(minute);
    fix.second = static_cast<std::uint8_t>(second);
    fix.millisecond = static_cast<std::int16_t>(ms);
    fix.year = static_cast<std::int16_t>(rmc_date.year);
    fix.month = static_cast<std::uint8_t>(rmc_date.month);
    fix.day = static_cast<std::uint8_t>(rmc_date.day);
    fix.date_second_of_day = rmc_second_of_day;
    fix.quality = 1;
    return fix;
}
