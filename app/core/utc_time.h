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

struct CivilDate {
    int year;
    int month;  // 1 to 12
    int day;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// 100-ns units since 1601-01-01 00:00 UTC (the sub-millisecond part dropped).
UtcTime utc_from_100ns(std::int64_t time);

// None when a field is out of its range (month 13, 31 April, hour 24,
// millisecond 1000, a year before 1601 ...): such a time is never set.
std::optional<std::int64_t> utc_to_100ns(const UtcTime& time);

// Proleptic Gregorian dates as days since 1970-01-01 (negative before).
bool civil_date_valid(const CivilDate& date);
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

// 0 Sunday to 6 Saturday.
int civil_weekday(const CivilDate& date);
