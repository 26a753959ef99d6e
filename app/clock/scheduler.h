// scheduler: when the next automatic correction is due, and requests for one.
#pragma once

#include "clock/day_number.h"

#include <array>

enum class ScheduleKind { none, on_startup, interval, monthly };

struct ScheduleChoice {
    const char* text;  // English; shown through gettext
    ScheduleKind kind;
    double days;       // for ScheduleKind::interval
};

// Indexed by the combo box position and the "schedule_value" setting.
inline constexpr std::array<ScheduleChoice, 15> schedule_interval_table{{
    {"No scheduler interval", ScheduleKind::none, 0},
    {"On Startup", ScheduleKind::on_startup, 0},
    {"Every minute", ScheduleKind::interval, 0.000694444444444},
    {"Every  5 minutes", ScheduleKind::interval, 0.003472222222222},
    {"Every 15 minutes", ScheduleKind::interval, 0.010416666666666},
    {"Every 30 minutes", ScheduleKind::interval, 0.020833333333333},
    {"Hourly", ScheduleKind::interval, 0.041666666666666},
    {"Every  3 hours", ScheduleKind::interval, 0.125},
    {"Every  6 hours", ScheduleKind::interval, 0.25},
    {"Every 12 hours", ScheduleKind::interval, 0.5},
    {"Daily", ScheduleKind::interval, 1},
    {"Every 3 days", ScheduleKind::interval, 3},
    {"Weekly", ScheduleKind::interval, 7},
    {"Every 2 weeks", ScheduleKind::interval, 14},
    {"Monthly", ScheduleKind::monthly, 0},
}};

inline constexpr int schedule_on_startup_index = 1;

// Updates next_update_jd (-1 never, 0 next start-up, else a local moment,
// never earlier than now) and says whether a correction is due now: the
// moment has come and the receiver has a fix. Writes "correct_time_jd_start"
// the first time it needs it and finds it missing. GUI thread, whenever its
// inputs may have changed and at its moment.
bool compute_next_update();

// Asks the analysis thread for a correction at the next new second with a fix.
void request_correction();

// The same for the scheduler (and the start-up rule): such a correction
// leaves a clock already within "leave_clock_within_ms" alone.
void request_scheduled_correction();

// The user's choices, kept in the state and written to the settings file.
void schedule_set_auto_update(bool on);
void schedule_set_value(int index);
