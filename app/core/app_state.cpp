// app_state: storage of the process-wide state.
#include "core/app_state.h"

#include "core/clock_values.h"
#include "core/settings.h"

#include <algorithm>

// Created on the first call; C++ makes the initialisation of this static local happen once, so
// threads calling at the same moment get the same object.
AppState& app_state()
{
    // Never destroyed: threads that end with the process may still use it.
    static AppState* const state = new AppState;
    return *state;
}

const char* app_version()
{
    return "1.0";
}

// Each key is read into a local whose initial value matches its fallback, so a missing key leaves
// that default; the shared atomics are written only after every key has been read.
void app_state_load_receiver_settings(AppState& app)
{
    int port = 1;
    int baud = 4800;
    bool use_pps = false;
    bool use_cts = true;
    bool show_nmea = true;
    bool gps_only = false;
    bool feed = false;
    int first_unit = 0;
    int edge = 0;
    settings_get_int("com_port", port, 1);
    settings_get_int("baudrate", baud, 4800);
    settings_get_bool("use_pps", use_pps, false);
    settings_get_bool("use_cts", use_cts, true);
    settings_get_bool("show_nmea_info", show_nmea, true);
    settings_get_bool("gps_only", gps_only, false);
    settings_get_bool("feed_time_server", feed, false);
    settings_get_int("feed_first_unit", first_unit, 0);
    settings_get_int("pps_edge", edge, 0);
    // Another value is shown, and used, as the automatic choice; the key is kept.
    if (edge < 0 || edge > static_cast<int>(PpsEdgeChoice::trailing))
        edge = static_cast<int>(PpsEdgeChoice::automatic);
    // The edge is already folded into 0 to 2 here: a stored 5 or -1 becomes 0, the automatic
    // choice.
    app.pps_edge = edge;
    app.com_port = port;
    app.baudrate = baud;
    app.use_pps = use_pps;
    app.use_cts = use_cts;
    app.show_nmea_info = show_nmea;
    app.gps_only = gps_only;
    app.feed_time_server = feed;
    // Clamped to 0 to 254: a stored 300 is taken as 254, and -3 as 0.
    app.feed_first_unit = std::clamp(first_unit, 0, 254);
}

void app_state_load_schedule_settings(AppState& app)
{
    bool auto_update = true;
    int schedule = 1;
    double last = -1;
    bool feet = false;
    int leave_within = 0;
    settings_get_bool("auto_update", auto_update, true);
    settings_get_int("schedule_value", schedule, 1);
    // The fallback -1 is the DayNumber for never corrected.
    settings_get_double("correct_time_jd_prev", last, -1);
    settings_get_bool("show_feets", feet, false);
    settings_get_int("leave_clock_within_ms", leave_within, 0);
    app.auto_update = auto_update;
    app.schedule_value = schedule;
    app.correct_time_jd = last;
    app.show_feets = feet;
    // Clamped to 0 to leave_clock_within_max_ms: a stored 25000 becomes 10000, and a negative
    // value becomes 0 (always correct).
    app.leave_clock_within_ms = std::clamp(leave_within, 0, leave_clock_within_max_ms);
}
