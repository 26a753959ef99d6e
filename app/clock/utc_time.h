// utc_time: a UTC moment broken down into calendar fields, and back.
#pragma once

#include <cstdint>
#include <optional>

struct UtcTime {
    int year;
    int month;  // 1 to 12
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};

// 100-ns units since 1601-01-01 00:00 UTC (the sub-millisecond part dropped).
UtcTime utc_from_100ns(std::int64_t time);

// None when a field is out of its range (month 13, 31 April, hour 24,
// millisecond 1000, a year before 1601 ...): such a time is never set.
std::optional<std::int64_t> utc_to_100ns(const UtcTime& time);
