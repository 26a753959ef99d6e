// scheduler: next correction moments counted from the last correction.
#include "clock/scheduler.h"

#include "core/app_state.h"
#include "core/settings.h"

namespace {

// One calendar month after reference; the day is not limited to the next
// month's length, so 31 January runs on into March.
double month_after(DayNumber reference)
{
    CalendarTime c;
    day_number_to_calendar(reference, c);
    c.month += 1;
    if (c.month == 13) {
        c.month = 1;
        c.year += 1;
    }
    return calendar_to_day_number(c) - reference;
}

}  // namespace

bool compute_next_update()
{
    AppState& app = app_state();
    if (app.schedule_value < 0)
        return false;
    const DayNumber now = local_now_day_number();

    const DayNumber last_correction = app.correct_time_jd.load();
    if (last_correction >= 0) {
        app.schedule_reference_jd = last_correction;
    } else if (app.schedule_reference_jd < 0) {
        // Before the first correction ever, count from the first time the
        // schedule was needed, kept across runs.
        if (settings_get_double("correct_time_jd_start", app.schedule_reference_jd, now) != SETTINGS_FOUND) {
            app.schedule_reference_jd = now;
            settings_set_double("correct_time_jd_start", now);
        }
    }

    const ScheduleKind kind = app.schedule_value < static_cast<int>(schedule_interval_table.size())
                                  ? schedule_interval_table[app.schedule_value].kind
                                  : ScheduleKind::none;
    DayNumber next;
    // While the time server is fed, it sets the clock.
    if (kind == ScheduleKind::none || !app.auto_update || app.feed_time_server) {
        next = -1.0;
    } else if (kind == ScheduleKind::on_startup) {
        next = 0.0;
    } else {
        const double interval = kind == ScheduleKind::monthly ? month_after(app.schedule_reference_jd)
                                                              : schedule_interval_table[app.schedule_value].days;
        next = app.schedule_reference_jd + interval;
        if (next < now)
            next = now;
    }
    app.next_update_jd = next;

    return gps_fix_field_load(app.gps_fix.quality) > 0 && next == now;
}

void request_correction()
{
    AppState& app = app_state();
    app.correction_scheduled = false;
    app.correction_requested = true;
}

void request_scheduled_correction()
{
    AppState& app = app_state();
    // A request of the user's already pending stays the user's.
    if (!app.correction_requested)
        app.correction_scheduled = true;
    app.correction_requested = true;
}

void schedule_set_auto_update(bool on)
{
    app_state().auto_update = on;
    settings_set_bool("auto_update", on);
}

void schedule_set_value(int index)
{
    app_state().schedule_value = index;
    settings_set_int("schedule_value", index);
}
