// UTC calendar fields and 100-ns counts since 1601, both ways, with the
// ranges a clock setter must refuse.
#include "core/utc_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// 100-ns units from 1601-01-01 to 1970-01-01, which is 11644473600 s × 10^7.
constexpr std::int64_t unix_epoch_100ns = 116444736000000000LL;

TEST(UtcTime, AgreesWithTheCLibraryEveryFewDays)
{
    // Stepping three days plus 3599 s moves the time of day on each pass, so hours, minutes and
    // seconds all vary.
    for (std::int64_t t = -5000000000LL; t < 10000000000LL; t += 86400LL * 3 + 3599) {
        const std::time_t seconds = static_cast<std::time_t>(t);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&seconds, &tm), nullptr);
        // The added 1234567 units are 0.1234567 s, hence millisecond 123.
        const std::int64_t units = unix_epoch_100ns + t * 10000000LL + 1234567;
        const UtcTime u = utc_from_100ns(units);
        ASSERT_EQ(u.year, tm.tm_year + 1900) << t;
        ASSERT_EQ(u.month, tm.tm_mon + 1) << t;
        ASSERT_EQ(u.day, tm.tm_mday) << t;
        ASSERT_EQ(u.hour, tm.tm_hour) << t;
        ASSERT_EQ(u.minute, tm.tm_min) << t;
        ASSERT_EQ(u.second, tm.tm_sec) << t;
        ASSERT_EQ(u.millisecond, 123) << t;
        // The way back keeps whole milliseconds only: 1234567 becomes 1230000, which is 4567 less.
        ASSERT_EQ(utc_to_100ns(u), units - 4567) << t;
    }
}

TEST(UtcTime, FieldsOutOfRangeAreRefused)
{
    const UtcTime good{2024, 2, 29, 23, 59, 59, 999};
    // The result tests true when the fields are accepted; this leap day at the last millisecond of
    // the day is in range.
    EXPECT_TRUE(utc_to_100ns(good));
    struct Case {
        const char* what;
        UtcTime t;
    };
    const Case cases[] = {
        {"29 February of a common year", {2023, 2, 29, 0, 0, 0, 0}},
        {"31 April", {2024, 4, 31, 0, 0, 0, 0}},
        {"month 0", {2024, 0, 1, 0, 0, 0, 0}},
        {"month 13", {2024, 13, 1, 0, 0, 0, 0}},
        {"day 0", {2024, 1, 0, 0, 0, 0, 0}},
        {"hour 24", {2024, 1, 1, 24, 0, 0, 0}},
        {"minute 60", {2024, 1, 1, 0, 60, 0, 0}},
        {"second 60", {2024, 1, 1, 0, 0, 60, 0}},
        {"millisecond 1000", {2024, 1, 1, 0, 0, 0, 1000}},
        {"negative millisecond", {2024, 1, 1, 0, 0, 0, -1}},
        {"year 1600", {1600, 12, 31, 0, 0, 0, 0}},
    };
    // Each field one past its range, or a date before the 1601 start of the count, must be
    // refused.
    for (const Case& c : cases)
        EXPECT_FALSE(utc_to_100ns(c.t)) << c.what;
}

}  // namespace
