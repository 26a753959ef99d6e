// day_number: Julian-day arithmetic re-based to 2000-01-01 12:00 local time.
#include "clock/day_number.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <ctime>

void local_now_calendar(CalendarTime& out)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    const bool converted = localtime_r(&now, &local) != nullptr;
    out = CalendarTime{};
    if (!converted)
        return;
    out.year = local.tm_year + 1900.0;
    out.month = local.tm_mon + 1.0;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
}

DayNumber calendar_to_day_number(const CalendarTime& t)
{
    // Months since March of the year -4800, so that February, with its
    // leap day, comes last in each counted year.
    const double M = (t.year + 4800.0) * 12.0 + t.month - 3.0;
    const double a = std::floor(M / 12.0);
    const double m = M - 12.0 * a;
    double J = std::floor((365.0 * M + 2.0 * m + 7.0) / 12.0) + std::floor(M / 48.0) + t.day - 32083.0;
    if (J > 2299171.0)
        J = J + std::floor(M / 4800.0) - std::floor(M / 1200.0) + 38.0;
    double f = t.second * 1.1574074074074073e-05 + t.minute * 0.0006944444444444445;
    f = f + t.hour * 0.041666666666666664;
    f = f - 2451545.0;
    f = f - 0.5;
    return J + f;
}

DayNumber local_now_day_number()
{
    CalendarTime now;
    local_now_calendar(now);
    return calendar_to_day_number(now);
}

namespace {

// Truncation toward zero; stored day numbers come from a file a user can
// edit, so a value with no int (NaN, 1e300) gives 0 instead of undefined
// behaviour.
int truncate_to_int(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return 0;
    return static_cast<int>(v);
}

struct DateCache {
    double argument = 0;
    int year = 0;
    int month = 0;
    double day = 0;
};

// One entry per thread: the GUI is the only caller, and no thread can see
// another's half-written entry.
thread_local DateCache date_cache;

}  // namespace

void day_number_to_date(double x, int& year, int& month, double& day)
{
    if (x == 0.0) {
        year = 1899;
        month = 12;
        day = 31.5;
        return;
    }
    if (x == date_cache.argument) {
        year = date_cache.year;
        month = date_cache.month;
        day = date_cache.day;
        return;
    }

    // Meeus's algorithm with the Julian Day replaced by days since
    // 1899-12-31 12:00 (JD 2415020.0); the constants carry that shift.
    double Z = std::floor(x + 0.5);
    double F = (x + 0.5) - Z;
    if (F == 1.0) {
        F = 0;
        Z = Z + 1;
    }
    double A = Z;
    if (Z > -115860.0) {
        const double alpha = std::floor(Z * 2.7379070069885075e-05 + 0.99835726);
        A = Z + alpha + 15.0 - std::floor((alpha + 14.0) * 0.25);
    }
    const double C = std::floor(A * 0.0027378507871321013 + 0.802601);
    const double D = std::floor(C * 365.25 + 0.750001);
    const double B = A - D + 416.0;
    const double E = std::floor(B * 0.03267963176590926);
    day = B - std::floor(E * 30.6001) + F;
    month = truncate_to_int(E - 1.0);
    if (E > 13.5)
        month = truncate_to_int(E - 13.0);
    year = truncate_to_int(C + 1899.0);
    if (month < 2.5)
        year = truncate_to_int(C + 1900.0);
    if (year < 1)
        year = year - 1;

    date_cache = DateCache{x, year, month, day};
}

void day_number_to_calendar(DayNumber x, CalendarTime& out)
{
    int year;
    int month;
    double day;
    day_number_to_date(x + 36525.0, year, month, day);
    const double t = (day - std::trunc(day)) * 86400.0;
    double s = std::floor(t);
    if (t - s >= 0.5)
        s += 1.0;
    const int seconds = truncate_to_int(s);
    out.second = static_cast<double>(seconds % 60);
    out.minute = static_cast<double>((seconds / 60) % 60);
    out.hour = static_cast<double>(seconds / 3600);
    out.day = std::floor(day);
    out.month = month;
    out.year = year;
}

namespace {

// Day of the week, 0 = Sunday: 2000-01-01, day number -0.5 to 0.5, is a Saturday.
int weekday_of(DayNumber x)
{
    int w = truncate_to_int(std::fmod(std::floor(x - 0.5), 7.0));
    if (w < 0)
        w += 7;
    return w;
}

std::tm broken_down(DayNumber x, bool with_time)
{
    CalendarTime c;
    day_number_to_calendar(x, c);
    std::tm tm{};
    tm.tm_wday = weekday_of(x);
    tm.tm_year = truncate_to_int(c.year - 1900.0);
    tm.tm_mon = truncate_to_int(c.month - 1.0);
    tm.tm_mday = truncate_to_int(c.day);
    if (with_time) {
        tm.tm_hour = truncate_to_int(c.hour);
        tm.tm_min = truncate_to_int(c.minute);
        tm.tm_sec = truncate_to_int(c.second);
    }
    return tm;
}

std::optional<std::string> locale_to_utf8(const char* text)
{
    gchar* utf8 = g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr);
    if (utf8 == nullptr)
        return std::nullopt;
    std::string copy(utf8);
    g_free(utf8);
    return copy;
}

}  // namespace

std::optional<std::string> format_day_number_date(DayNumber x)
{
    const std::tm tm = broken_down(x, false);
    char buffer[256] = "";
    std::strftime(buffer, 60, "%x", &tm);
    return locale_to_utf8(buffer);
}

std::optional<std::string> format_day_number_datetime(DayNumber x)
{
    const std::tm tm = broken_down(x, true);
    // "%#d" drops the day's leading zero only in some C libraries: the day
    // is printed here, the rest by strftime.
    char buffer[256];
    const int day_length = std::snprintf(buffer, sizeof buffer, "%d", tm.tm_mday);
    if (std::strftime(buffer + day_length, 60 - static_cast<std::size_t>(day_length), " %b %X", &tm) == 0)
        buffer[day_length] = '\0';
    return locale_to_utf8(buffer);
}
