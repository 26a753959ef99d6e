// Which moment a fix stands for: a date and a time of day of one second, or
// no change at all.
#include "clock/clock_correction.h"

#include "fix_support.h"
#include "gps/nmea.h"

#include <gtest/gtest.h>

namespace {

// The build date handed to every call. Its use shows in the cases below: a fix dated 2046-12-13 is
// accepted, 2046-12-14 is refused as date_too_late, and a PC reading of 2000-01-01 falls before
// it.
constexpr CivilDate build{2026, 12, 13};

// Dereferences the result of utc_to_100ns without a check, so every UtcTime passed here must be
// one that it converts.
std::int64_t moment(const UtcTime& t)
{
    return *utc_to_100ns(t);
}

// Each row pairs a fix and the PC's reading with the refusal expected, plus the exact time when
// nothing is refused.
TEST(ClockTarget, DateAndTimeOfOneSecondOrNoChange)
{
    struct Case {
        const char* what;
        GpsFix fix;
        UtcTime pc;
        ClockRefusal refusal;
        UtcTime expected;
    };
    const UtcTime none{};
    // The two no-RMC midnight rows are refused, but receiver 12:00:00 against PC 00:00:00 is
    // accepted on the PC's date. In the new-day row, receiver 00:00:00 with RMC date 2026-12-31
    // gives 2027-01-01 00:00:00.
    const Case cases[] = {
        {"GGA after the RMC of the same day", fix_at(12, 0, 1, 0, {2026, 12, 20}, 43200), {2026, 12, 20, 11, 58, 31, 0},
         ClockRefusal::none, {2026, 12, 20, 12, 0, 1, 0}},
        {"first GGA of a new day: the RMC's date a day on", fix_at(0, 0, 0, 0, {2026, 12, 31}, 86399),
         {2026, 12, 31, 23, 58, 30, 400}, ClockRefusal::none, {2027, 1, 1, 0, 0, 0, 0}},
        {"the PC a day ahead keeps nothing of its date", fix_at(23, 59, 59, 0, {2026, 12, 20}, 86398),
         {2026, 12, 21, 0, 1, 29, 0}, ClockRefusal::none, {2026, 12, 20, 23, 59, 59, 0}},
        {"no RMC: the PC's date", fix_at(8, 30, 0, 420), {2026, 12, 20, 8, 28, 30, 0}, ClockRefusal::none,
         {2026, 12, 20, 8, 30, 0, 420}},
        {"no RMC, the PC just before midnight and the receiver past it", fix_at(0, 0, 0, 0),
         {2026, 12, 20, 23, 59, 59, 800}, ClockRefusal::no_date_far_off, none},
        {"no RMC, the PC just past midnight and the receiver before it", fix_at(23, 59, 59, 0),
         {2026, 12, 21, 0, 1, 29, 0}, ClockRefusal::no_date_far_off, none},
        {"no RMC, exactly 12 hours", fix_at(12, 0, 0, 0), {2026, 12, 20, 0, 0, 0, 0}, ClockRefusal::none,
         {2026, 12, 20, 12, 0, 0, 0}},
        {"an RMC too old to date this second", fix_at(12, 5, 0, 0, {2026, 12, 20}, 43200), {2026, 12, 20, 12, 4, 0, 0},
         ClockRefusal::none, {2026, 12, 20, 12, 5, 0, 0}},
        {"a leap second is no time the clock takes", fix_at(23, 59, 60, 0, {2026, 12, 31}, 86399),
         {2026, 12, 31, 23, 59, 59, 0}, ClockRefusal::no_time, none},
        {"twenty years after the build", fix_at(10, 0, 0, 0, {2046, 12, 13}, 36000), {2026, 12, 20, 10, 0, 0, 0},
         ClockRefusal::none, {2046, 12, 13, 10, 0, 0, 0}},
        {"more than twenty years after the build", fix_at(10, 0, 0, 0, {2046, 12, 14}, 36000),
         {2026, 12, 20, 10, 0, 0, 0}, ClockRefusal::date_too_late, none},
    };
    // c.what is streamed into each expectation so that a failure names its row.
    for (const Case& c : cases) {
        const ClockTarget target = clock_target_for_fix(c.fix, moment(c.pc), build);
        EXPECT_EQ(target.refusal, c.refusal) << c.what;
        // The time is checked only for accepted fixes, since a refused target's time_100ns is not
        // compared.
        if (c.refusal == ClockRefusal::none) {
            EXPECT_EQ(target.time_100ns, moment(c.expected)) << c.what;
        }
    }
}

// A receiver's week counter that wrapped: the date moved on by one rollover
// is believed only where the PC's clock agrees with it, or where the PC's
// clock cannot be believed itself (before the build: a dead battery).
TEST(ClockTarget, RolledOverDatesAgainstThePcClock)
{
    struct Case {
        const char* what;
        DateRollover rollover;
        CivilDate date;  // as the decoder left it in the fix
        UtcTime pc;
        ClockRefusal refusal;
    };
    // A moved date one day off the PC is still accepted, but 2046-07-28 is refused. A PC before
    // the build accepts a moved date, while too_old is refused whatever the PC reads.
    const Case cases[] = {
        {"as received", DateRollover::none, {2027, 3, 1}, {2026, 12, 20, 10, 0, 0, 0}, ClockRefusal::none},
        {"moved, agreeing with the PC", DateRollover::undone, {2026, 12, 20}, {2026, 12, 20, 9, 0, 0, 0},
         ClockRefusal::none},
        {"moved, a day from the PC", DateRollover::undone, {2026, 12, 21}, {2026, 12, 20, 10, 0, 0, 0},
         ClockRefusal::none},
        {"moved, over a day from a plausible PC", DateRollover::undone, {2046, 7, 28}, {2026, 12, 20, 10, 0, 0, 0},
         ClockRefusal::date_implausible},
        {"moved, the PC before the build", DateRollover::undone, {2026, 12, 20}, {2000, 1, 1, 0, 0, 0, 0},
         ClockRefusal::none},
        {"more than one rollover back", DateRollover::too_old, {1999, 8, 22}, {2026, 12, 20, 10, 0, 0, 0},
         ClockRefusal::date_implausible},
        {"more than one rollover back, the PC before the build", DateRollover::too_old, {1999, 8, 22},
         {2000, 1, 1, 0, 0, 0, 0}, ClockRefusal::date_implausible},
    };
    for (const Case& c : cases) {
        // Every fix is at 10:00:00, so only the date and the rollover mark differ between rows.
        GpsFix fix = fix_at(10, 0, 0, 0, c.date, 36000);
        // The fix stores the rollover mark as a byte, so the enum is cast on the way in.
        fix.date_rollover = static_cast<std::uint8_t>(c.rollover);
        const ClockTarget target = clock_target_for_fix(fix, moment(c.pc), build);
        // Only the refusal is checked here, not the resulting time.
        EXPECT_EQ(target.refusal, c.refusal) << c.what;
    }
}

}  // namespace
