// gps_fix: the decoded receiver state that the analysis thread writes and the GUI reads.
#pragma once

#include "core/utc_time.h"

#include <atomic>
#include <cstdint>
#include <optional>

// All zero: no receiver data. quality above 0: a fix usable for the clock;
// -1: the receiver said "fix not available".
struct GpsFix {
    // The date of the last RMC or ZDA that carried one (0: none yet), and
    // the UTC time of day of that sentence: a date belongs to its own second only.
    std::int16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;  // UTC
    std::uint8_t minute;
    std::uint8_t second;
    std::int16_t millisecond;  // 0 to 999
    double latitude;           // decimal degrees, negative south
    double longitude;          // decimal degrees, negative west
    double altitude;           // metres above mean sea level, as received
    std::int8_t quality;
    std::uint8_t satellites;
    std::int32_t date_second_of_day;  // of the RMC that gave the date
    std::uint8_t date_rollover;       // DateRollover (nmea.h): how the date was taken
    std::uint8_t date_from_zda;       // the date is a ZDA's (kept over an RMC's of the same second)
    std::uint8_t fix_from;            // FixFrom (nmea.h): the sentence that last gave quality
    // The last RMC said there is no fix (status or navigational status V):
    // when it starts a second, the quality is still the second before's.
    std::uint8_t rmc_void;
};

// Fix qualities whose time is not the satellites': manual input and simulation.
inline bool gps_fix_quality_sets_clock(int quality)
{
    return quality > 0 && quality != 7 && quality != 8;
}

// The record is shared between threads without a lock, field by field: each
// field is read and written whole, so a reader sees every field either old or
// new, never torn.
template <typename T>
T gps_fix_field_load(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void gps_fix_field_store(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// A copy taken field by field, for readers on other threads.
GpsFix gps_fix_snapshot(const GpsFix& fix);

// Every field to zero.
void gps_fix_clear(GpsFix& fix);

// The UTC date of the fix's own second: the last RMC's date, a day later
// when the time of day has wrapped past that RMC's (the GGA of 00:00:00
// after the RMC of 23:59:59). None without a date, or when that RMC is
// more than a minute older than the time of day.
std::optional<CivilDate> gps_fix_date(const GpsFix& fix);

// The date as the receiver sent it, before a week-number rollover was undone.
CivilDate gps_fix_received_date(const GpsFix& fix);
