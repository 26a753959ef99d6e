// heartbeat: an idle source per burst of changes, one timer on the second
// boundary and one for the scheduler.
#include "ui/heartbeat.h"

#include "clock/day_number.h"
#include "clock/scheduler.h"
#include "clock/sleep_watch.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/pc_clock.h"
#include "ui/gui_state.h"
#include "ui/tray_icon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

namespace {

// Hidden, the pages need no second: the tick only watches the clock for
// jumps, this often.
constexpr guint hidden_tick_seconds = 5;

// A day number's moment is counted again at least this often: a change of
// the local time's offset (summer time) moves it against the timer.
constexpr double schedule_recount_ms = 10 * 60 * 1000.0;

// 1601 to 1970 in ms: the PC clock's count against time()'s.
constexpr std::int64_t unix_epoch_ms = 11644473600000LL;

std::atomic<bool> change_pending{false};

struct ScheduleInputs {
    int value;
    bool auto_update;
    bool feeding;
    DayNumber last_correction;
    bool fix;
    bool operator==(const ScheduleInputs&) const = default;
};

struct Beat {
    bool running = false;
    guint second_timer = 0;
    guint schedule_timer = 0;
    bool shown_before = false;
    std::optional<ScheduleInputs> inputs;  // as the scheduler last counted from them
};

Beat beat;

std::vector<HeartbeatRefresh>& refreshes()
{
    static std::vector<HeartbeatRefresh>* const pages = new std::vector<HeartbeatRefresh>;
    return *pages;
}

void arm_second_tick(bool shown);

ScheduleInputs schedule_inputs()
{
    const AppState& app = app_state();
    return {app.schedule_value, app.auto_update, app.feed_time_server, app.correct_time_jd.load(),
            gps_fix_field_load(app.gps_fix.quality) > 0};
}

gboolean schedule_due(gpointer);

void refresh_pages()
{
    for (const HeartbeatRefresh refresh : refreshes())
        refresh();
}

// Counts the next moment, requests a correction when it has come, and arms
// the one timer for the next moment.
void schedule_rearm()
{
    AppState& app = app_state();
    if (beat.schedule_timer != 0)
        g_source_remove(beat.schedule_timer);
    beat.schedule_timer = 0;
    beat.inputs = schedule_inputs();
    if (compute_next_update())
        request_scheduled_correction();
    const DayNumber next = app.next_update_jd;
    if (next <= 0)
        return;
    // The schedule counts whole seconds of the local clock: its moment has
    // come at the first whole second at or past it. Due without a fix, the
    // fix's coming wakes it (its inputs change).
    const std::time_t second = std::time(nullptr);
    double seconds_left = std::ceil((next - local_now_day_number()) * 86400.0 - 1e-3);
    if (seconds_left <= 0) {
        if (gps_fix_field_load(app.gps_fix.quality) <= 0)
            return;
        // Not due with a fix: the moment is a rounding short of this
        // second; the next one takes it.
        seconds_left = 1;
    }
    const double ms = static_cast<double>(second + static_cast<std::time_t>(seconds_left)) * 1000.0 -
                      static_cast<double>(system_clock_now_100ns() / 10000 - unix_epoch_ms) + 5;
    beat.schedule_timer =
        g_timeout_add(static_cast<guint>(std::clamp(ms, 0.0, schedule_recount_ms)), schedule_due, nullptr);
}

gboolean schedule_due(gpointer)
{
    beat.schedule_timer = 0;
    schedule_rearm();
    if (heartbeat_window_shown())
        refresh_pages();
    return G_SOURCE_REMOVE;
}

// What a change may have changed; pages only while they are shown.
void serve(bool pages)
{
    // Showing the window from a request comes back here through its "show".
    static bool serving = false;
    if (serving)
        return;
    serving = true;
    struct Done {
        ~Done() { serving = false; }
    } done;
    GuiState& gui = gui_state();
    if (tray_requests_service())
        return;
    if (beat.inputs != schedule_inputs())
        schedule_rearm();
    tray_state_refresh();
    const bool shown = heartbeat_window_shown();
    if (shown && !beat.shown_before) {
        // What came while nobody looked is not shown late.
        AppState& app = app_state();
        app.ring.display_cursor = app.ring.write_index.load(std::memory_order_acquire);
        if (beat.running)
            arm_second_tick(true);
    }
    beat.shown_before = shown;
    app_events_want_bytes(shown && app_state().show_nmea_info);
    if ((shown || pages) && gui.main_window != nullptr)
        refresh_pages();
}

gboolean changed_idle(gpointer)
{
    change_pending = false;
    if (beat.running)
        serve(false);
    return G_SOURCE_REMOVE;
}

void on_change()
{
    if (!change_pending.exchange(true))
        g_idle_add(changed_idle, nullptr);
}

// Just after the PC clock's next whole second, so that the seconds shown
// change with it.
guint ms_to_next_second()
{
    const std::int64_t now = system_clock_now_100ns();
    const std::int64_t into = ((now % 10000000) + 10000000) % 10000000;
    return static_cast<guint>((10000000 - into) / 10000) + 2;
}

gboolean second_tick(gpointer);

void arm_second_tick(bool shown)
{
    if (beat.second_timer != 0)
        g_source_remove(beat.second_timer);
    beat.second_timer =
        g_timeout_add(ms_to_next_second() + (shown ? 0 : (hidden_tick_seconds - 1) * 1000), second_tick, nullptr);
}

gboolean second_tick(gpointer)
{
    beat.second_timer = 0;
    const bool shown = heartbeat_window_shown();
    arm_second_tick(shown);
    // Shown again later, the tick is brought back to every second.
    if (!shown)
        beat.shown_before = false;
    // A resume or a step of the clock by anyone else moves the schedule's moment.
    if (machine_woke_from_sleep())
        schedule_rearm();
    if (shown)
        serve(false);
    return G_SOURCE_REMOVE;
}

}  // namespace

void heartbeat_start()
{
    if (beat.running)
        return;
    beat.running = true;
    // The first look at the clocks, against which a later step is seen.
    machine_woke_from_sleep();
    app_events_listen(on_change);
    arm_second_tick(heartbeat_window_shown());
    serve(true);
}

void heartbeat_stop()
{
    app_events_listen(nullptr);
    app_events_want_bytes(false);
    beat.running = false;
    for (guint* timer : {&beat.second_timer, &beat.schedule_timer}) {
        if (*timer != 0)
            g_source_remove(*timer);
        *timer = 0;
    }
    beat.inputs.reset();
}

void heartbeat_refresh_now()
{
    serve(true);
}

void heartbeat_schedule_changed()
{
    schedule_rearm();
    if (heartbeat_window_shown())
        refresh_pages();
}

void heartbeat_add_refresh(HeartbeatRefresh refresh)
{
    auto& all = refreshes();
    if (std::find(all.begin(), all.end(), refresh) == all.end())
        all.push_back(refresh);
}

bool heartbeat_window_shown()
{
    GtkWidget* window = gui_state().main_window;
    if (window == nullptr || !GTK_WIDGET_VISIBLE(window))
        return false;
    return window->window == nullptr || (gdk_window_get_state(window->window) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}
