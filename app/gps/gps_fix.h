// gps_fix: the decoded receiver state that the analysis thread writes and the GUI reads.
#pragma once

#include <atomic>
#include <cstdint>

// All zero: no receiver data. quality above 0: a fix usable for the clock;
// -1: the receiver said "fix not available".
struct GpsFix {
    std::int16_t year;  // 2000 + the two-digit year of the last RMC
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;  // UTC
    std::uint8_t minute;
    std::uint8_t second;
    std::int16_t millisecond;  // the digits after the time's point, as a number
    double latitude;           // decimal degrees, negative south
    double longitude;          // decimal degrees, negative west
    double altitude;           // metres above mean sea level, as received
    std::int8_t quality;
    std::uint8_t satellites;
};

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
