// The correction schedule: next moments, the monthly rule, the due rule and
// the start reference kept in the settings file.
#include "clock/scheduler.h"

#include "core/app_state.h"
#include "core/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Builds a CalendarTime from whole numbers. The fields are doubles, and the time of day defaults
// to midnight.
CalendarTime at(double y, double mo, double d, double h = 0, double mi = 0, double s = 0)
{
    return CalendarTime{y, mo, d, h, mi, s};
}

// Each test gets a settings file in its own temporary folder and a reset shared AppState, so
// nothing from an earlier test carries over. A value of -1 in the day-number fields means unset.
class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points all settings reads and writes at the temporary file. TearDown restores the
        // default name, so later tests in this process never touch this file.
        settings_set_file_name(path);
        AppState& app = app_state();
        app.auto_update = true;
        app.schedule_value = 10;
        app.next_update_jd = -1;
        app.schedule_reference_jd = -1;
        app.correct_time_jd = -1;
        app.correction_requested = false;
        // Starts with no fix. Only tests that set a quality see one, and due depends on it:
        // qualities 0 and -1 are not due, 1 and 2 are.
        gps_fix_clear(app.gps_fix);
    }
    // A request left behind would be served by an analysis thread that a
    // later test of this process starts.
    void TearDown() override
    {
        app_state().correction_requested = false;
        settings_set_file_name(settings_default_file_name);
    }

    // The next moment computed for a last correction at `last`.
    DayNumber next_after(DayNumber last, int schedule_value, bool auto_update = true)
    {
        AppState& app = app_state();
        // Sets the last correction, the choice and the auto flag before computing. The result is
        // read back from next_update_jd, and compute_next_update's own return value is ignored.
        app.correct_time_jd = last;
        app.schedule_value = schedule_value;
        app.auto_update = auto_update;
        compute_next_update();
        return app.next_update_jd;
    }

    // dir must stay declared before path, because members are initialised in declaration order and
    // path is built from dir.
    TempDir dir;
    std::string path = dir.file("corvanta.ini");
};

TEST_F(Scheduler, NextMomentForEveryChoice)
{
    // A correction in the future keeps the arithmetic clear of "not earlier than now".
    const DayNumber last = calendar_to_day_number(at(2099, 12, 14, 12, 0, 0));
    struct Case {
        int schedule_value;
        bool auto_update;
        DayNumber next;  // -1 never, 0 at the next start
    };
    // Choice 10 is one day: 2099-12-14 12:00 goes to 2099-12-15 12:00. Choice 14 steps one
    // calendar month. Choices 0, 15 and 1000 give -1. Choice 1 gives 0 only with auto_update on.
    const Case cases[] = {
        {0, true, -1},
        {1, true, 0},
        {1, false, -1},
        {2, true, calendar_to_day_number(at(2099, 12, 14, 12, 1, 0))},
        {3, true, calendar_to_day_number(at(2099, 12, 14, 12, 5, 0))},
        {4, true, calendar_to_day_number(at(2099, 12, 14, 12, 15, 0))},
        {5, true, calendar_to_day_number(at(2099, 12, 14, 12, 30, 0))},
        {6, true, calendar_to_day_number(at(2099, 12, 14, 13, 0, 0))},
        {7, true, calendar_to_day_number(at(2099, 12, 14, 15, 0, 0))},
        {8, true, calendar_to_day_number(at(2099, 12, 14, 18, 0, 0))},
        {9, true, calendar_to_day_number(at(2099, 12, 15, 0, 0, 0))},
        {10, true, calendar_to_day_number(at(2099, 12, 15, 12, 0, 0))},
        {10, false, -1},
        {11, true, calendar_to_day_number(at(2099, 12, 17, 12, 0, 0))},
        {12, true, calendar_to_day_number(at(2099, 12, 21, 12, 0, 0))},
        {13, true, calendar_to_day_number(at(2099, 12, 28, 12, 0, 0))},
        {14, true, calendar_to_day_number(at(2100, 1, 14, 12, 0, 0))},
        {15, true, -1},
        {1000, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(next_after(last, c.schedule_value, c.auto_update), c.next, 1e-9) << c.schedule_value;
}

TEST_F(Scheduler, EveryMinuteShowsTheNextMinute)
{
    const DayNumber last = calendar_to_day_number(at(2099, 3, 1, 12, 0, 0));
    CalendarTime next{};
    // The second must come back as exactly 0, so a one-minute step may leave no rounding in the
    // day number.
    day_number_to_calendar(next_after(last, 2), next);
    EXPECT_EQ(next.hour, 12);
    EXPECT_EQ(next.minute, 1);
    EXPECT_EQ(next.second, 0);
}

TEST_F(Scheduler, MonthlyRunsOnPastTheEndOfTheMonth)
{
    struct Case {
        CalendarTime last;
        CalendarTime next;
    };
    // A month on from the 31st runs past short months. 2099-01-31 has 3 days beyond February's 28,
    // so it lands on March 3. In leap year 2096 it lands on March 2. May 31 goes to July 1. The
    // time of day is kept.
    const Case cases[] = {
        {at(2099, 12, 15, 10), at(2100, 1, 15, 10)},
        {at(2099, 1, 31, 10), at(2099, 3, 3, 10)},
        {at(2096, 1, 31, 10), at(2096, 3, 2, 10)},
        {at(2099, 5, 31, 23, 59, 59), at(2099, 7, 1, 23, 59, 59)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(next_after(calendar_to_day_number(c.last), 14), calendar_to_day_number(c.next), 1e-9);
}

TEST_F(Scheduler, OverdueIsNowAndDueOnlyWithAFix)
{
    AppState& app = app_state();
    // Three weeks without a correction on a daily schedule is overdue. The next moment is then
    // now, bracketed by the readings before and after the call.
    const DayNumber weeks_ago = local_now_day_number() - 21;
    struct Case {
        std::int8_t quality;
        bool due;
    };
    for (const Case& c : {Case{0, false}, Case{-1, false}, Case{1, true}, Case{2, true}}) {
        app.gps_fix.quality = c.quality;
        app.correct_time_jd = weeks_ago;
        app.schedule_value = 10;
        const DayNumber before = local_now_day_number();
        const bool due = compute_next_update();
        const DayNumber after = local_now_day_number();
        EXPECT_EQ(due, c.due) << int{c.quality};
        EXPECT_GE(app.next_update_jd, before);
        EXPECT_LE(app.next_update_jd, after);
    }
    // Not yet due: a fix alone does not make it due.
    app.gps_fix.quality = 1;
    // A correction made just now is not due for a day, even with a good fix.
    app.correct_time_jd = local_now_day_number();
    EXPECT_FALSE(compute_next_update());
}

TEST_F(Scheduler, UnloadedScheduleDoesNothing)
{
    AppState& app = app_state();
    // A schedule_value of -1 counts as not loaded. The call reports not due, leaves next_update_jd
    // at 123, and creates no settings file.
    app.schedule_value = -1;
    app.next_update_jd = 123;
    app.gps_fix.quality = 1;
    EXPECT_FALSE(compute_next_update());
    EXPECT_EQ(app.next_update_jd, 123);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Scheduler, FirstRunWritesTheStartReferenceOnce)
{
    // The file holds a choice but no start reference. The first call records the current moment as
    // the reference, and the daily choice puts the next moment one day later.
    write_file(path, "schedule_value=\"10\"\r\n");
    AppState& app = app_state();
    const DayNumber before = local_now_day_number();
    compute_next_update();
    const DayNumber after = local_now_day_number();
    EXPECT_GE(app.schedule_reference_jd, before);
    EXPECT_LE(app.schedule_reference_jd, after);
    EXPECT_EQ(app.next_update_jd, app.schedule_reference_jd + 1);

    double stored = 0;
    EXPECT_EQ(settings_get_double("correct_time_jd_start", stored, 0), SETTINGS_FOUND);
    EXPECT_NEAR(stored, app.schedule_reference_jd, 1e-6);

    // Later calls and later runs keep it.
    const std::string file = read_file(path);
    compute_next_update();
    // Clearing the reference stands in for a new run. It is read back from the file, and the
    // file's bytes stay the same.
    app.schedule_reference_jd = -1;
    compute_next_update();
    EXPECT_EQ(read_file(path), file);
    EXPECT_EQ(app.schedule_reference_jd, stored);
}

TEST_F(Scheduler, LastCorrectionWinsOverTheStartReference)
{
    const DayNumber start = calendar_to_day_number(at(2099, 1, 1));
    const DayNumber last = calendar_to_day_number(at(2099, 6, 1));
    write_file(path, "correct_time_jd_start=\"" + std::to_string(start) + "\"\r\n");
    // With no last correction, choice 12 counts from the stored start: 2099-01-01 plus 7 days is
    // 01-08. Once a last correction exists, it becomes the reference.
    EXPECT_NEAR(next_after(-1, 12), calendar_to_day_number(at(2099, 1, 8)), 1e-9);
    EXPECT_NEAR(next_after(last, 12), calendar_to_day_number(at(2099, 6, 8)), 1e-9);
    EXPECT_EQ(app_state().schedule_reference_jd, last);
}

TEST_F(Scheduler, RequestsAndChoicesReachStateAndFile)
{
    AppState& app = app_state();
    request_correction();
    EXPECT_TRUE(app.correction_requested);

    schedule_set_value(14);
    schedule_set_auto_update(false);
    EXPECT_EQ(app.schedule_value, 14);
    EXPECT_FALSE(app.auto_update);
    // Each setter appends its own key="value" line ending in CRLF, in call order, and writes
    // booleans as TRUE or FALSE.
    EXPECT_EQ(read_file(path), "schedule_value=\"14\"\r\nauto_update=\"FALSE\"\r\n");
}

TEST(ScheduleTable, TextsAsShown)
{
    // Single-digit counts are padded with an extra space so the texts line up.
    EXPECT_STREQ(schedule_interval_table[3].text, "Every  5 minutes");
    EXPECT_STREQ(schedule_interval_table[7].text, "Every  3 hours");
    EXPECT_STREQ(schedule_interval_table[8].text, "Every  6 hours");
    EXPECT_STREQ(schedule_interval_table[14].text, "Monthly");
}

}  // namespace
