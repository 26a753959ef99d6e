// The GUI thread's wake-ups in a real window: what the periodic ticks used to
// serve still happens, and on time, without them.
#include "clock/day_number.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/pc_clock.h"
#include "core/settings.h"
#include "core/gps_fix.h"
#include "test_support.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string label_of(GtkWidget* label)
{
    return gtk_label_get_label(GTK_LABEL(label));
}

class Heartbeat : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        settings_set_file_name(dir.file("corvanta.ini"));
        write_file(dir.file("corvanta.ini"), "schedule_value=\"0\"\r\nshow_nmea_info=\"FALSE\"\r\n");
        AppState& app = app_state();
        gps_fix_clear(app.gps_fix);
        app.com_port = 99;  // no reader here
        app.correction_requested = false;
        app.correct_time_jd = -1;
        GuiState& gui = gui_state();
        gui = GuiState{};
        gui.app_tooltips = gtk_tooltips_new();
        gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        main_window_contents_new();
        heartbeat_start();
    }
    void TearDown() override
    {
        heartbeat_stop();
        gtk_widget_destroy(gui_state().main_window);
        gui_state().main_window = nullptr;
        settings_set_file_name(settings_default_file_name);
    }

    // Runs the GUI thread's loop, sleeping in it as the program does, until
    // done or the limit; the time it took.
    static Clock::duration loop_until(const std::function<bool()>& done, Clock::duration limit)
    {
        const auto start = Clock::now();
        guint guard = g_timeout_add(static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()),
                                    [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
        while (!done() && Clock::now() - start < limit)
            g_main_context_iteration(nullptr, TRUE);
        if (Clock::now() - start < limit)
            g_source_remove(guard);
        return Clock::now() - start;
    }

    static void show_window()
    {
        gtk_widget_show(gui_state().main_window);
        loop_until([] { return false; }, 100ms);
    }

    TempDir dir;
};

TEST_F(Heartbeat, TheShownTimeChangesWithEachSecondOfTheClock)
{
    show_window();
    GtkWidget* label = gui_state().local_time_label;
    std::vector<std::string> seen{label_of(label)};
    int aligned = 0;
    loop_until(
        [&] {
            const std::string now = label_of(label);
            if (now == seen.back())
                return false;
            seen.push_back(now);
            // The text is the clock's second it was set in.
            const auto t = static_cast<std::time_t>(system_clock_now_100ns() / 10000000 - 11644473600LL);
            std::tm local{};
            localtime_r(&t, &local);
            char expected[120];
            std::strftime(expected, sizeof expected, "%c", &local);
            aligned += now == std::string("Local Time: ") + expected;
            return false;
        },
        3200ms);
    EXPECT_GE(seen.size(), 4u);
    EXPECT_LE(seen.size(), 5u);
    EXPECT_GE(aligned, static_cast<int>(seen.size()) - 1);
}

// Hidden, the clock is looked at only every few seconds: shown again, the
// time ticks at once, also when nothing else happens.
TEST_F(Heartbeat, ShownAgainTheTimeTicksAtOnce)
{
    show_window();
    gtk_widget_hide(gui_state().main_window);
    loop_until([] { return false; }, 1500ms);
    gtk_widget_show(gui_state().main_window);
    GtkWidget* label = gui_state().local_time_label;
    const std::string shown = label_of(label);
    const auto ticked = loop_until([&] { return label_of(label) != shown; }, 4s);
    EXPECT_NE(label_of(label), shown);
    EXPECT_LT(ticked, 1200ms);
}

TEST_F(Heartbeat, HiddenNothingOfThePagesIsRecomputedAndShownEverythingIs)
{
    GuiState& gui = gui_state();
    ASSERT_FALSE(heartbeat_window_shown());
    const std::string mode_before = label_of(gui.gps_mode_label);
    const std::string time_before = label_of(gui.local_time_label);
    AppState& app = app_state();
    app.gps_fix.quality = 1;
    app.gps_fix.satellites = 7;
    app_changed();
    loop_until([] { return false; }, 1200ms);
    EXPECT_EQ(label_of(gui.gps_mode_label), mode_before);
    EXPECT_EQ(label_of(gui.local_time_label), time_before);
    // The tray is shown all the time: it follows the fix.
    EXPECT_EQ(gui.tray_icon_state, 3);

    gtk_widget_show(gui.main_window);
    EXPECT_EQ(label_of(gui.satellites_label), "Used satellites: 7");
    EXPECT_NE(label_of(gui.gps_mode_label), mode_before);
}

// Requests of the tray's thread, the analysis thread and the scheduler wake
// the GUI thread when they happen.
TEST_F(Heartbeat, RequestsOfOtherThreadsAreServedAtOnce)
{
    GuiState& gui = gui_state();
    std::thread tray([] { tray_command(tray_show); });
    tray.join();
    const auto shown = loop_until([] { return heartbeat_window_shown(); }, 2s);
    EXPECT_TRUE(heartbeat_window_shown());
    EXPECT_LT(shown, 100ms);

    // A change of the fix, reported by another thread, reaches the page.
    std::thread analysis([] {
        app_state().gps_fix.satellites = 9;
        app_changed();
    });
    analysis.join();
    const auto updated = loop_until([&] { return label_of(gui.satellites_label) == "Used satellites: 9"; }, 2s);
    EXPECT_EQ(label_of(gui.satellites_label), "Used satellites: 9");
    EXPECT_LT(updated, 100ms);
}

// The schedule counts whole seconds: its moment comes with a second of the clock.
TEST_F(Heartbeat, TheScheduledMomentIsServedWhenItComes)
{
    AppState& app = app_state();
    app.gps_fix.quality = 1;
    app.schedule_value = 2;  // every minute
    app.auto_update = true;
    // The last correction 59.5 s before this second: due at the next one.
    app.correct_time_jd = local_now_day_number() - (59.5 / 86400.0);
    heartbeat_schedule_changed();
    EXPECT_FALSE(app.correction_requested);
    const auto due = loop_until([&] { return app.correction_requested.load(); }, 3s);
    const std::int64_t into_second_ms = system_clock_now_100ns() / 10000 % 1000;
    EXPECT_TRUE(app.correction_requested);
    EXPECT_TRUE(app.correction_scheduled);
    EXPECT_LT(due, 1100ms);
    EXPECT_LT(into_second_ms, 100);
}

// A moment a rounding past a whole second (the sum of a day number and an
// interval) is not due at that second, and must still be served at the next.
TEST_F(Heartbeat, AMomentARoundingPastItsSecondIsServedAtTheNext)
{
    AppState& app = app_state();
    app.gps_fix.quality = 1;
    app.schedule_value = 2;
    app.auto_update = true;
    app.correct_time_jd = std::nextafter(local_now_day_number() - (60.0 / 86400.0), 1e9);
    heartbeat_schedule_changed();
    const auto due = loop_until([&] { return app.correction_requested.load(); }, 3s);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_LT(due, 2100ms);
}

TEST_F(Heartbeat, DueWithoutAFixTheFixsComingServesIt)
{
    AppState& app = app_state();
    app.schedule_value = 2;
    app.auto_update = true;
    app.correct_time_jd = local_now_day_number() - (61.0 / 86400.0);
    heartbeat_schedule_changed();
    loop_until([] { return false; }, 300ms);
    EXPECT_FALSE(app.correction_requested);
    std::thread analysis([] {
        app_state().gps_fix.quality = 1;
        app_changed();
    });
    analysis.join();
    const auto served = loop_until([&] { return app.correction_requested.load(); }, 2s);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_LT(served, 100ms);
}

}  // namespace
