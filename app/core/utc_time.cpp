// utc_time: proleptic Gregorian day counting in integers.
#include "core/utc_time.h"

namespace {

// Time is counted in 100-ns units: 10,000 per millisecond and 864,000,000,000 per day.
constexpr std::int64_t units_per_ms = 10000;
constexpr std::int64_t units_per_day = 86400LL * 1000 * units_per_ms;
// Days from 0000-03-01 to 1601-01-01 in the counting below.
constexpr std::int64_t days_to_1601 = 584694;
// Days from 0000-03-01 to 1970-01-01 in the same counting. Subtracting it makes 1970-01-01 day 0.
constexpr std::int64_t days_to_1970 = 719468;

// The Gregorian rule: 1900 is not a leap year, 2000 is.
bool leap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12. Both callers test the month first, and the || stops before this index is
// used.
int days_in_month(std::int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days since 0000-03-01, counting years from March so February comes last.
std::int64_t days_from_march_0(std::int64_t y, int m, int d)
{
    // January and February count as months 11 and 12 of the year before, so the leap day ends the
    // counted year.
    y -= m <= 2;
    // Floors for negative years, so year -1 falls in era -1, not era 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // March is 0. The five months March to July hold 153 days, so April 1 gives (153 + 2) / 5 =
    // 31.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

}  // namespace

// Flooring keeps the time of day positive before 1601. For example, time -1 gives days -1 and the
// last unit of that day, which is 23:59:59.999 on 1600-12-31.
UtcTime utc_from_100ns(std::int64_t time)
{
    std::int64_t days = time / units_per_day;
    std::int64_t rest = time % units_per_day;
    if (rest < 0) {
        rest += units_per_day;
        days -= 1;
    }
    // Days since 1601 are turned into days since 1970, which is what civil_from_days takes.
    const CivilDate date = civil_from_days(days + days_to_1601 - days_to_1970);
    const std::int64_t ms = rest / units_per_ms;
    return UtcTime{date.year,
                   date.month,
                   date.day,
                   static_cast<int>(ms / 3600000),
                   static_cast<int>(ms / 60000 % 60),
                   static_cast<int>(ms / 1000 % 60),
                   static_cast<int>(ms % 1000)};
}

std::optional<std::int64_t> utc_to_100ns(const UtcTime& t)
{
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > days_in_month(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999)
        return std::nullopt;
    const std::int64_t days = days_from_march_0(t.year, t.month, t.day) - days_to_1601;
    const std::int64_t ms = ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
    // For example, 1601-01-01 00:00:00.001 gives 0 days and 1 ms, which is 10000.
    return days * units_per_day + ms * units_per_ms;
}

bool civil_date_valid(const CivilDate& d)
{
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

std::int64_t days_from_civil(const CivilDate& d)
{
    return days_from_march_0(d.year, d.month, d.day) - days_to_1970;
}

CivilDate civil_from_days(std::int64_t days)
{
    const std::int64_t z = days + days_to_1970;
    // 146097 days make 400 Gregorian years. Subtracting 146096 floors the division for days before
    // 0000-03-01.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Removes the era's leap days before dividing by 365, giving a year of era from 0 to 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of days_from_march_0, with 0 for March.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // A January or February date belongs to the civil year after its counted year.
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return CivilDate{year, month, day};
}

int civil_weekday(const CivilDate& date)
{
    // 1970-01-01 was a Thursday.
    const std::int64_t w = (days_from_civil(date) + 4) % 7;
    // C++ % keeps the sign of negative days. For example, 1969-12-27 gives -5 + 4 = -1, which
    // becomes 6, Saturday.
    return static_cast<int>(w < 0 ? w + 7 : w);
}
