// Day numbers: calendar to day count and back, against the worked examples
// and against an independent proleptic-Gregorian day count.
#include "clock/day_number.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// Hour, minute and second default to zero, so at(y, m, d) is midnight.
CalendarTime at(double y, double mo, double d, double h = 0, double mi = 0, double s = 0)
{
    return CalendarTime{y, mo, d, h, mi, s};
}

// Every field is compared exactly as a double, so a conversion back must land on whole values and
// not merely near them.
void expect_calendar(const CalendarTime& got, const CalendarTime& want, const std::string& where)
{
    EXPECT_EQ(got.year, want.year) << where;
    EXPECT_EQ(got.month, want.month) << where;
    EXPECT_EQ(got.day, want.day) << where;
    EXPECT_EQ(got.hour, want.hour) << where;
    EXPECT_EQ(got.minute, want.minute) << where;
    EXPECT_EQ(got.second, want.second) << where;
}

// %.0f rounds each field for display only, so a label can differ from the exact values being
// compared.
std::string describe(const CalendarTime& c)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f-%02.0f-%02.0f %02.0f:%02.0f:%02.0f", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return text;
}

struct Example {
    CalendarTime time;
    DayNumber day_number;
};

// Day number 0 is 2000-01-01 at noon, so midnight that day is -0.5. For 2008-11-21 08:37, the time
// is 20 h 37 min past the previous noon, and 20.6167 / 24 gives .8590278.
TEST(DayNumber, WorkedExamplesBothWays)
{
    const Example examples[] = {
        {at(2000, 1, 1, 12), 0.0},
        {at(2000, 1, 1, 0), -0.5},
        {at(1999, 12, 31, 12), -1.0},
        {at(2000, 1, 2, 0), 0.5},
        {at(2008, 11, 21, 8, 37, 0), 3246.8590277778},
        {at(2024, 2, 29, 6, 30, 15), 8824.7710069444},
        {at(1582, 10, 4, 12), -152385.0},   // Julian calendar
        {at(1582, 10, 16, 12), -152383.0},  // Gregorian calendar
    };
    for (const Example& e : examples) {
        const std::string where = describe(e.time);
        // Subtracting 2451545 leaves the fraction about 2e-10 days of rounding.
        EXPECT_NEAR(calendar_to_day_number(e.time), e.day_number, 5e-10) << where;
        CalendarTime back{};
        // The reverse conversion must rebuild the calendar fields exactly from the rounded table
        // value.
        day_number_to_calendar(e.day_number, back);
        expect_calendar(back, e.time, where);
    }
}

// 15 October read on the Julian calendar is 11 days after Julian 4 October. That gives -152385 +
// 11 = -152374, not the Gregorian -152382.
TEST(DayNumber, GregorianCountingStartsAfterJulian15October1582)
{
    // Only a Julian-counted day strictly after 2299171 is read as Gregorian:
    // 15 October 1582 itself is still read on the Julian calendar.
    EXPECT_EQ(calendar_to_day_number(at(1582, 10, 15, 12)), -152374.0);
}

TEST(DayNumber, ExactZeroShortcutIsNoon)
{
    // x = 0 is day number -36525: 1899-12-31, day 31.5.
    int year = 0;
    int month = 0;
    double day = 0;
    // The day comes back with its fraction, so .5 means noon.
    day_number_to_date(0.0, year, month, day);
    EXPECT_EQ(year, 1899);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31.5);
    CalendarTime c{};
    day_number_to_calendar(-36525.0, c);
    expect_calendar(c, at(1899, 12, 31, 12), "x = 0");
}

// Out-of-range fields roll forward instead of being refused. 31 Feb is 3 March in 2023 but 2 March
// in leap 2024, and month 13 becomes January of the next year.
TEST(DayNumber, DaysBeyondTheMonthRunOn)
{
    EXPECT_EQ(calendar_to_day_number(at(2023, 2, 31, 10)), calendar_to_day_number(at(2023, 3, 3, 10)));
    EXPECT_EQ(calendar_to_day_number(at(2024, 2, 31, 10)), calendar_to_day_number(at(2024, 3, 2, 10)));
    EXPECT_EQ(calendar_to_day_number(at(2024, 13, 1)), calendar_to_day_number(at(2025, 1, 1)));
}

// 0.4 s before noon rounds up to 12:00:00, and 0.6 s before rounds to 11:59:59. 0.2 s before
// midnight becomes hour 24 of 15 June rather than 00:00 of the 16th.
TEST(DayNumber, SecondsRoundHalfUpWithoutCarryingTheDay)
{
    const DayNumber noon = calendar_to_day_number(at(2010, 6, 15, 12));
    CalendarTime c{};
    day_number_to_calendar(noon - 0.4 / 86400, c);
    expect_calendar(c, at(2010, 6, 15, 12, 0, 0), "11:59:59.6");
    day_number_to_calendar(noon - 0.6 / 86400, c);
    expect_calendar(c, at(2010, 6, 15, 11, 59, 59), "11:59:59.4");
    const DayNumber midnight = calendar_to_day_number(at(2010, 6, 16, 0));
    day_number_to_calendar(midnight - 0.2 / 86400, c);
    expect_calendar(c, at(2010, 6, 15, 24, 0, 0), "23:59:59.8");
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, by integer
// arithmetic (H. Hinnant's days_from_civil).
long days_from_civil(long y, unsigned m, unsigned d)
{
    // January and February count as the last months of the year before, so a leap day falls at the
    // end of the shifted year.
    y -= m <= 2;
    // Floors the division for negative years so that each era spans 400 whole years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the shifted year counted from 1 March. (153 * month + 2) / 5 adds up the month
    // lengths 31, 30, 31, 30, 31 and so on.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Covers only years that are Gregorian on both sides. Years divisible by 7 check every day, and
// the others check every ninth.
TEST(DayNumber, AgreesWithAnIndependentCalendarFrom1583To2400)
{
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int checked = 0;
    for (int y = 1583; y <= 2400; ++y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        for (int m = 1; m <= 12; ++m) {
            const int days = month_days[m - 1] + (m == 2 && leap ? 1 : 0);
            for (int d = 1; d <= days; d += (y % 7 == 0 ? 1 : 9)) {
                // A time of day that walks through every hour, minute and second.
                const int h = (y * 7 + m * 5 + d) % 24;
                const int mi = (y * 11 + d * 3) % 60;
                const int s = (y + m * 13 + d * 17) % 60;
                const CalendarTime c = at(y, m, d, h, mi, s);
                // 10957 days separate 1970-01-01 from 2000-01-01. Subtracting 0.5 below is needed
                // because day number 0 is noon rather than midnight.
                const long days_since_epoch = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - 10957;
                const double expected = days_since_epoch - 0.5 + (h * 3600 + mi * 60 + s) / 86400.0;
                const DayNumber x = calendar_to_day_number(c);
                ASSERT_NEAR(x, expected, 1e-6) << describe(c);
                CalendarTime back{};
                day_number_to_calendar(x, back);
                expect_calendar(back, c, describe(c));
                // expect_calendar reports through EXPECT, so this stops at the first mismatch
                // instead of flooding the log.
                if (HasFailure())
                    return;
                ++checked;
            }
        }
    }
    // Guards against the loop silently checking far fewer dates than intended.
    EXPECT_GT(checked, 50000);
}

// The day number is bracketed by whole-second readings of time() taken before and after, so it can
// fall anywhere in between.
TEST(DayNumber, LocalNowMatchesTheCLibrary)
{
    const std::time_t before = std::time(nullptr);
    CalendarTime c{};
    local_now_calendar(c);
    const DayNumber now = local_now_day_number();
    const std::time_t after = std::time(nullptr);
    std::tm tm{};
    localtime_r(&before, &tm);
    const DayNumber low = calendar_to_day_number(
        at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
    localtime_r(&after, &tm);
    const DayNumber high = calendar_to_day_number(
        at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
    EXPECT_GE(now, low);
    EXPECT_LE(now, high);
    EXPECT_GE(c.year, 2024);
    // local_now_calendar gives whole seconds.
    EXPECT_EQ(c.second, std::floor(c.second));
}

// Under the C locale the date reads as month/day/two-digit year, and the datetime drops the day's
// leading zero.
TEST(DayNumberFormat, DayWithoutLeadingZero)
{
    ScopedLocale locale("C");
    struct Case {
        CalendarTime time;
        const char* date;
        const char* datetime;
    };
    const Case cases[] = {
        {at(2024, 2, 29, 6, 30, 15), "02/29/24", "29 Feb 06:30:15"},
        {at(2008, 11, 5, 8, 37, 0), "11/05/08", "5 Nov 08:37:00"},
        {at(2000, 1, 1, 23, 59, 59), "01/01/00", "1 Jan 23:59:59"},
    };
    for (const Case& c : cases) {
        const DayNumber x = calendar_to_day_number(c.time);
        EXPECT_EQ(format_day_number_date(x).value_or("none"), c.date);
        EXPECT_EQ(format_day_number_datetime(x).value_or("none"), c.datetime);
    }
}

// Both the UTF-8 and KOI8-R locales must give the same UTF-8 text, so output is converted whatever
// the locale's encoding. A missing locale fails the test rather than skipping it.
TEST(DayNumberFormat, LocaleTextsComeOutAsUtf8)
{
    const DayNumber x = calendar_to_day_number(at(2024, 2, 9, 6, 30, 15));
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.KOI8-R"}) {
        ScopedLocale locale(name);
        ASSERT_TRUE(locale.ok()) << name << " is not installed (tools/test generates it)";
        EXPECT_EQ(format_day_number_datetime(x).value_or("none"), "9 фев 06:30:15") << name;
        EXPECT_EQ(format_day_number_date(x).value_or("none"), "09.02.2024") << name;
    }
}

// Only checks that a value comes back for NaN, infinities and huge numbers, not what it says.
TEST(DayNumberFormat, GarbageFromTheSettingsFileStillFormats)
{
    ScopedLocale locale("C");
    for (double x : {1e300, -1e300, double{NAN}, double{INFINITY}, -double{INFINITY}}) {
        EXPECT_TRUE(format_day_number_date(x).has_value()) << x;
        EXPECT_TRUE(format_day_number_datetime(x).has_value()) << x;
    }
}

}  // namespace
