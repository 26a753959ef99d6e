// day_number: local moments as a day count from 2000-01-01 12:00, and back.
#pragma once

#include "core/clock_values.h"

#include <optional>
#include <string>

// A broken-down local date and time; whole numbers when made here.
struct CalendarTime {
    double year;
    double month;   // 1 to 12
    double day;     // 1 to 31; beyond the month's length it runs on
    double hour;    // 0 to 23 (24 when a fraction rounds up to midnight)
    double minute;
    double second;
};

// The current local date and time; all zero if it cannot be determined.
void local_now_calendar(CalendarTime& out);

DayNumber calendar_to_day_number(const CalendarTime& time);

DayNumber local_now_day_number();

// x is a DayNumber plus 36525 (days since 1899-12-31 12:00). day carries the
// fraction of the day. Remembers its last argument and results.
void day_number_to_date(double x, int& year, int& month, double& day);

// Seconds rounded half up; see CalendarTime for hour 24.
void day_number_to_calendar(DayNumber x, CalendarTime& out);

// The date in the locale's short form ("%x"), as UTF-8; none when the
// locale's text cannot be converted.
std::optional<std::string> format_day_number_date(DayNumber x);

// Day of the month without a leading zero, the abbreviated month name and
// the locale's time ("%#d %b %X"), as UTF-8; none on conversion failure.
std::optional<std::string> format_day_number_datetime(DayNumber x);
