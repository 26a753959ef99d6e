// The real pages in a real window: what they show for a fix, what the user's
// clicks write, and that building them writes nothing.
#include "clock/delay_calibration.h"
#include "clock/precision.h"
#include "clock/precision_state.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "core/gps_fix.h"
#include "gps/nmea.h"
#include "pages/about_page.h"
#include "pages/debug_view.h"
#include "pages/gps_config_page.h"
#include "pages/pixtex.h"
#include "pages/time_server_button.h"
#include "pages/times_page.h"
#include "fix_support.h"
#include "test_support.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/hint_dialog.h"
#include "ui/main_window.h"
#include "ui/menus.h"
#include "ui/tray_icon.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <libintl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Returns the label's stored text, markup included, which is why the expectations below compare
// raw markup such as span tags and the &apos; entity rather than the rendered text.
std::string label_of(GtkWidget* label)
{
    return gtk_label_get_label(GTK_LABEL(label));
}

// Read once, before any test runs, from the source tree's resources. Tests write it byte for byte
// into the temporary settings file, so comparing the file afterwards shows whether building or
// clicking changed any key.
const std::string shipped = read_file(CORVANTA_SOURCE_DIR "/resources/corvanta.ini");

// Fixture for tests that build the whole window. The GUI state, app state and precision records
// are process-wide singletons, so every test starts by putting them into a known state and
// pointing settings at its own temporary file.
class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before the build: the autostart test expects the entry under this test's
        // directory, not under the user's real configuration.
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // From here on, all settings reads and writes go to the per-test file. TearDown points
        // them back at the default name.
        settings_set_file_name(settings);
        fresh_gui();
        // The precision records outlive a test: nothing known of the pulse,
        // the offset or a receiver's delay.
        precision_set_pps_status({PpsHealth::unknown, true, false, 0});
        // With no offset source, the offset label and the tray tooltip show "offset unknown",
        // whatever the millisecond value.
        precision_set_live_offset({OffsetSource::none, 0});
        // An empty port name means no receiver port is known, so the delay label starts as "not
        // measured".
        precision_port_opened("");
        AppState& app = app_state();
        // 0 is the Automatic entry, index 0 of the edge combo.
        app.pps_edge = 0;
        // 0 means the clock is always corrected, as the spin button's tooltip says.
        app.leave_clock_within_ms = 0;
        gps_fix_clear(app.gps_fix);
        app.correction_requested = false;
        // -1 is shown as "State: Unknown". Only 0, 1 and 2 have their own texts.
        app.state_1PPS = -1;
        app.pps_check_requested = false;
        app.correct_time_jd = -1;
        app.next_update_jd = -1;
        app.com_port = 99;  // the reader is never started here
        // With no systems recorded, the mode label uses the plain names, such as "GPS SPS".
        app.gnss_systems = 0;
        app.gps_only = false;
        // While this is false, the update-time controls stay sensitive and the feeding note stays
        // hidden.
        app.feed_time_server = false;
    }
    // XDG_CONFIG_HOME is left as set. Only the settings file name is restored.
    void TearDown() override { settings_set_file_name(settings_default_file_name); }

    // Replaces every GuiState field with its default, dropping the widget pointers of an earlier
    // build. It then makes the tooltips group and top-level window before main_window_contents_new
    // runs.
    static void fresh_gui()
    {
        GuiState& gui = gui_state();
        gui = GuiState{};
        gui.app_tooltips = gtk_tooltips_new();
        gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    }

    // The file is written before the build because the pages load their values while they are
    // being built.
    void build(const std::string& file_content)
    {
        write_file(settings, file_content);
        main_window_contents_new();
    }

    // Sets only the fields the GPS info labels show; the time and date fields keep their earlier
    // values. Quality and satellite count are narrowed to the fix's int8 and uint8 fields.
    void set_fix(double latitude, double longitude, double altitude, int quality, int satellites)
    {
        GpsFix& fix = app_state().gps_fix;
        fix.latitude = latitude;
        fix.longitude = longitude;
        fix.altitude = altitude;
        fix.quality = static_cast<std::int8_t>(quality);
        fix.satellites = static_cast<std::uint8_t>(satellites);
    }

    // Declared before settings: members are set up in declaration order, so dir exists when
    // settings asks it for a file name.
    TempDir dir;
    std::string settings = dir.file("corvanta.ini");
};

TEST_F(Pages, BuildingThemWritesNothing)
{
    build(shipped);
    // Any default written back while loading would make this byte comparison fail.
    EXPECT_EQ(read_file(settings), shipped);
    const GuiState& gui = gui_state();
    EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(gui.notebook)), 6);
    // Index 12 comes from the shipped file's schedule. With no file at all the default is index 1.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.schedule_combo)), 12);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.show_nmea_check)));
    // The shipped file leaves 1PPS off, so the whole 1PPS box is greyed out.
    EXPECT_FALSE(gtk_widget_get_sensitive(gui.pps_box));
    // Shipped weekly schedule: no start-up correction.
    EXPECT_FALSE(app_state().correction_requested);
}

TEST_F(Pages, TabsInTheirOrderWithTheirCaptions)
{
    // Each tab label is a pixtex widget whose widget name carries its caption. The loop checks
    // both the order and the caption.
    build(shipped);
    const char* captions[] = {"GPS info", "GPS Configuration", "Preferences", "About", "History", "Satellites"};
    GtkNotebook* notebook = GTK_NOTEBOOK(gui_state().notebook);
    for (int i = 0; i < 6; ++i) {
        GtkWidget* tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, i));
        // Asserted first, because the name read below is only meaningful on a pixtex.
        ASSERT_TRUE(MYGTK_IS_PIXTEX(tab));
        EXPECT_STREQ(gtk_widget_get_name(tab), captions[i]);
    }
}

TEST_F(Pages, GpsInfoLabelsForAFix)
{
    build(shipped);
    const GuiState& gui = gui_state();
    set_fix(48.1173, 11.516667, 545.4, 1, 8);
    // Setting the fix changes no label by itself; a heartbeat refresh copies app state into the
    // widgets.
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.satellites_label), "Used satellites: 8");
    // Degrees and decimal minutes: 48.1173° is 48° and 0.1173 × 60 = 7.038 minutes, shown to four
    // places. The apostrophe appears as &apos; because the label holds markup.
    EXPECT_EQ(label_of(gui.latitude_label), "Latitude: 48° 7.0380&apos; N");
    // 0.516667 × 60 = 31.00002 minutes, which prints as 31.0000.
    EXPECT_EQ(label_of(gui.longitude_label), "Longitude: 11° 31.0000&apos; E");
    EXPECT_EQ(label_of(gui.altitude_label), "Altitude: 545.4");
    EXPECT_EQ(label_of(gui.gps_mode_label), "GPS mode: <span foreground=\"#2a2\" weight=\"bold\">GPS SPS</span>");
    EXPECT_TRUE(gtk_widget_get_sensitive(gui.correct_button));
    // Tray state 3 goes with any fix quality from 1 to 9. States 1 and 2 are used below for no
    // signal and no fix.
    EXPECT_EQ(gui.tray_icon_state, 3);
}

// Every GGA quality the decoder passes: named, coloured as the tray icon,
// and the correction offered only where the fix's time is the satellites'.
TEST_F(Pages, GpsModeForEachFixQuality)
{
    build(shipped);
    const GuiState& gui = gui_state();
    // One row per GGA quality: the colour and name in the mode label, the tray state, and whether
    // a correction may be requested.
    struct Mode {
        int quality;
        const char* colour;
        const char* name;
        int tray;
        bool corrects;
    };
    // -1 (no fix) and 0 (no signal) have their own colours. All others are green, but only 7 and 8
    // refuse a correction despite a fix.
    const Mode modes[] = {
        {-1, "#a2a", "Fix not available", 2, false},
        {0, "red", "No GPS Signal", 1, false},
        {1, "#2a2", "GPS SPS", 3, true},
        {2, "#2a2", "Differential GPS, SPS", 3, true},
        {3, "#2a2", "GPS PPS", 3, true},
        {4, "#2a2", "RTK fixed", 3, true},
        {5, "#2a2", "RTK float", 3, true},
        {6, "#2a2", "Estimated (dead reckoning)", 3, true},
        {7, "#2a2", "Manual input", 3, false},
        {8, "#2a2", "Simulation", 3, false},
        {9, "#2a2", "Other fix (quality 9)", 3, true},
    };
    for (const Mode& m : modes) {
        // Only the quality changes between rows; every other fix field stays cleared from SetUp.
        app_state().gps_fix.quality = static_cast<std::int8_t>(m.quality);
        heartbeat_refresh_now();
        EXPECT_EQ(label_of(gui.gps_mode_label), std::string("GPS mode: <span foreground=\"") + m.colour +
                                                    "\" weight=\"bold\">" + m.name + "</span>");
        EXPECT_EQ(gui.tray_icon_state, m.tray) << m.quality;
        // The window button and the Options menu item must follow the same rule.
        EXPECT_EQ(gtk_widget_get_sensitive(gui.correct_button), m.corrects) << m.quality;
        EXPECT_EQ(gtk_widget_get_sensitive(gui.correct_menu_item), m.corrects) << m.quality;
        // For manual input and simulation the tooltip explains that the clock is not corrected.
        // Otherwise it starts with the list of possible modes.
        const std::string tip = gtk_tooltips_data_get(gui.gps_mode_label)->tip_text;
        const bool says_not_corrected = tip.find("not corrected") != std::string::npos;
        EXPECT_EQ(says_not_corrected, m.quality == 7 || m.quality == 8) << m.quality << ": " << tip;
        EXPECT_EQ(tip.find("Possible GPS modes:") == 0, !says_not_corrected) << m.quality << ": " << tip;
    }
}

// While the time server is fed it sets the clock: nothing on the page may
// ask for a correction, and the page says why.
TEST_F(Pages, FeedingTheTimeServerGreysTheUpdateTimeFrame)
{
    build(shipped);
    const GuiState& gui = gui_state();
    set_fix(48.1173, 11.516667, 545.4, 1, 8);
    heartbeat_refresh_now();
    // All five controls that could start or schedule a correction. Each must grey out together
    // with the others.
    GtkWidget* const controls[] = {gui.correct_button, gui.correct_menu_item, gui.auto_update_check,
                                   gui.schedule_combo, gui.leave_clock_spin};
    for (GtkWidget* control : controls)
        EXPECT_TRUE(gtk_widget_get_sensitive(control)) << gtk_widget_get_name(control);
    EXPECT_FALSE(gtk_widget_get_visible(gui.feeding_label));

    // True and then false: the second pass checks that turning feeding off makes the controls
    // sensitive again and writes FALSE.
    for (const bool feeding : {true, false}) {
        // The check box updates app state and the settings file at once. The greying only follows
        // after the heartbeat refresh.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.feed_check), feeding);
        heartbeat_refresh_now();
        EXPECT_EQ(app_state().feed_time_server, feeding);
        EXPECT_NE(read_file(settings).find(feeding ? "feed_time_server=\"TRUE\"" : "feed_time_server=\"FALSE\""),
                  std::string::npos);
        for (GtkWidget* control : controls)
            EXPECT_EQ(gtk_widget_get_sensitive(control), !feeding) << gtk_widget_get_name(control) << " " << feeding;
        // The note saying why the controls are grey is shown only while feeding.
        EXPECT_EQ(gtk_widget_get_visible(gui.feeding_label), feeding);
    }
}

// The button beside it runs the command through pkexec (here a stand-in on
// PATH) and shows its words as they come, a progress line's carriage
// returns as new lines; a refusal ends as a failure with its reason shown.
TEST_F(Pages, TimeServerButtonRunsTheCommandAsAdministratorAndShowsItsWords)
{
    // The script written below is named pkexec and found first on PATH because dir is prepended.
    // The button's command line therefore reaches the script as its arguments.
    build(shipped);
    const GuiState& gui = gui_state();
    ASSERT_NE(gui.time_server_button, nullptr);
    const std::string path = getenv("PATH");
    setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    struct Case {
        const char* script;
        std::vector<std::string> said;
    };
    // The first script echoes its arguments, so the text must hold the two options after the
    // program's path. The carriage-return progress must come out as separate lines, and a zero
    // exit adds "Done.". The second script writes to stderr and exits 1, which must show the
    // reason and end in "Failed: ".
    for (const Case& c : {
             Case{"echo \"$@\"; printf 'Waiting for chrony: 2 s of 120\\rWaiting for chrony: 4 s of 120\\r'; "
                  "echo 'PPS selected, offset +3 us'",
                  {" --configure-time-server --measure-delay\n", "2 s of 120\nWaiting for chrony: 4 s of 120\n",
                   "PPS selected, offset +3 us\n", "Done."}},
             Case{"echo 'No time server is installed: install chrony' >&2; exit 1",
                  {"No time server is installed: install chrony\n", "Failed: "}},
         }) {
        // Rewritten for each case and made executable with mode 0755. The shell shebang lets exec
        // run it directly.
        write_file(dir.file("pkexec"), std::string("#!/bin/sh\n") + c.script + "\n");
        chmod(dir.file("pkexec").c_str(), 0755);
        gtk_button_clicked(GTK_BUTTON(gui.time_server_button));
        // Still running right after the click: the command runs in the background and the click
        // returns at once.
        EXPECT_TRUE(time_server_running());
        // Output and the exit status reach the page through the GTK main loop, so the loop is
        // pumped until the run ends, for at most five seconds.
        EXPECT_TRUE(eventually(
            [] {
                while (gtk_events_pending())
                    gtk_main_iteration();
                return !time_server_running();
            },
            std::chrono::milliseconds(5000)));
        const std::string text = time_server_run_text();
        // The shown command starts with "pkexec /": the program is named by an absolute path.
        EXPECT_EQ(text.rfind("pkexec /", 0), 0u) << text;
        for (const std::string& s : c.said)
            EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    }
    // Restored so later tests in this process search the original PATH.
    setenv("PATH", path.c_str(), 1);
}

// The mode names the satellite systems heard when they are not GPS alone.
TEST_F(Pages, GpsModeNamesTheSatelliteSystems)
{
    build(shipped);
    const GuiState& gui = gui_state();
    struct Case {
        unsigned systems;
        int quality;
        const char* name;
    };
    // Bit sets of satellite systems. gnss_combined alone reads "GNSS", but beside named systems it
    // adds nothing. Quality 2 wraps the names as "Differential …, SPS", RTK and quality 9 put them
    // in parentheses, and -1 and 0 name no system.
    const Case cases[] = {
        {gnss_gps, 1, "GPS SPS"},
        {gnss_gps | gnss_combined, 1, "GPS SPS"},
        {gnss_gps | gnss_glonass | gnss_combined, 1, "GPS+GLONASS SPS"},
        {gnss_combined, 1, "GNSS SPS"},
        {gnss_glonass, 2, "Differential GLONASS, SPS"},
        {gnss_gps | gnss_galileo | gnss_beidou | gnss_qzss | gnss_navic, 3,
         "GPS+Galileo+BeiDou+QZSS+NavIC PPS"},
        {gnss_gps | gnss_beidou, 4, "RTK fixed (GPS+BeiDou)"},
        {gnss_combined, 9, "Other fix (quality 9) (GNSS)"},
        {gnss_gps | gnss_glonass, -1, "Fix not available"},
        {gnss_gps | gnss_glonass, 0, "No GPS Signal"},
    };
    for (const Case& c : cases) {
        app_state().gnss_systems = c.systems;
        app_state().gps_fix.quality = static_cast<std::int8_t>(c.quality);
        heartbeat_refresh_now();
        const std::string label = label_of(gui.gps_mode_label);
        // Only the bold name span is compared; colours are covered by the quality test above.
        EXPECT_NE(label.find(std::string("\"bold\">") + c.name + "</span>"), std::string::npos) << label;
    }
}

// Off as shipped; loaded with the page and written at once.
TEST_F(Pages, GpsSatellitesOnlyLoadsAndWritesAtOnce)
{
    build(shipped);
    const GuiState& gui = gui_state();
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.gps_only_check)));
    EXPECT_FALSE(app_state().gps_only);
    // The toggle handler writes at once, with the file's CRLF line endings. The FALSE check shows
    // the key is replaced, not added twice.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.gps_only_check), TRUE);
    EXPECT_TRUE(app_state().gps_only);
    const std::string file = read_file(settings);
    EXPECT_NE(file.find("gps_only=\"TRUE\"\r\n"), std::string::npos);
    EXPECT_EQ(file.find("gps_only=\"FALSE\""), std::string::npos);

    // A fresh window built from the file just written must show the saved value, and loading must
    // not rewrite the file.
    fresh_gui();
    main_window_contents_new();
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui_state().gps_only_check)));
    EXPECT_TRUE(app_state().gps_only);
    EXPECT_EQ(read_file(settings), file);
}

// The weekday and date are those of the fix's own second; without one only
// the time of day is shown.
TEST_F(Pages, GpsTimeNamesTheDayOfItsOwnSecond)
{
    build(shipped);
    struct Case {
        const char* what;
        int year, month, day;
        int hour, minute, second;
        int date_second_of_day;
        const char* label;
    };
    // The date's own second of day tells how old the RMC date is. One second after 23:59:59
    // (86399) the fix's time of day 00:00:00 rolls the date to the next day. A date 600 s older
    // than the time of day is dropped, and year 0 means no date has arrived.
    const Case cases[] = {
        {"wednesday", 2026, 3, 11, 12, 35, 19, 12 * 3600 + 35 * 60 + 19, "GPS Time: Wed Mar 11 12:35:19 2026"},
        {"past_midnight_after_a_tuesday_rmc", 2026, 3, 10, 0, 0, 0, 86399, "GPS Time: Wed Mar 11 00:00:00 2026"},
        {"leap_day", 2028, 2, 29, 8, 0, 5, 8 * 3600 + 5, "GPS Time: Tue Feb 29 08:00:05 2028"},
        {"no_rmc_yet", 0, 0, 0, 12, 35, 19, 0, "GPS Time: 12:35:19"},
        {"date_ten_minutes_old", 2026, 3, 11, 12, 45, 19, 12 * 3600 + 35 * 60 + 19, "GPS Time: 12:45:19"},
        {"nothing_received", 0, 0, 0, 0, 0, 0, 0, "GPS Time: 00:00:00"},
    };
    for (const Case& c : cases) {
        // fix_at builds a whole fix; the 0 between the seconds and the date is passed the same for
        // every case.
        app_state().gps_fix =
            fix_at(c.hour, c.minute, c.second, 0, {c.year, c.month, c.day}, c.date_second_of_day);
        heartbeat_refresh_now();
        EXPECT_EQ(label_of(gui_state().gps_time_label), c.label) << c.what;
    }
}

TEST_F(Pages, UnpluggedReceiverAndFeet)
{
    build(shipped);
    const GuiState& gui = gui_state();
    heartbeat_refresh_now();
    // A zero fix is shown as south and west: zero does not count as north or east.
    EXPECT_EQ(label_of(gui.latitude_label), "Latitude: 0° 0.0000&apos; S");
    EXPECT_EQ(label_of(gui.longitude_label), "Longitude: 0° 0.0000&apos; W");
    EXPECT_EQ(label_of(gui.altitude_label), "Altitude: 0.0");
    EXPECT_FALSE(gtk_widget_get_sensitive(gui.correct_button));

    set_fix(-33.853333, -70.333333, 545.4, 1, 8);
    // Index 1 of the units combo shows altitude in feet and writes show_feets at once.
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.units_combo), 1);
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.altitude_label), "Altitude: 1789.3");
    // Southern latitude: 0.853333 × 60 = 51.19998 minutes, shown as 51.2000 with the hemisphere S
    // instead of a minus sign.
    EXPECT_EQ(label_of(gui.latitude_label), "Latitude: 33° 51.2000&apos; S");
    EXPECT_NE(read_file(settings).find("show_feets=\"TRUE\"\r\n"), std::string::npos);
}

TEST_F(Pages, ReceiverAwaySaysWhichPortIsAwaitedAndShowsNoSignal)
{
    build(shipped);
    GuiState& gui = gui_state();
    AppState& app = app_state();
    // A fix left over must not hide that the receiver is gone.
    set_fix(48.1173, 11.516667, 545.4, 1, 8);
    // A non-zero port number means the receiver is away. The text names it as COM followed by the
    // number, here COM3.
    app.receiver_away_port = 3;
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.gps_mode_label),
              "GPS mode: <span foreground=\"red\" weight=\"bold\">Receiver disconnected: waiting for COM3</span>");
    // Red tray state 1, although the fix above would give state 3.
    EXPECT_EQ(gui.tray_icon_state, 1);
    EXPECT_EQ(gui.tray_tooltip, "Corvanta\nReceiver disconnected: waiting for COM3");

    // 0 clears the away state. The tray goes back to 3 from the fix, and the disconnection line
    // leaves the tooltip.
    app.receiver_away_port = 0;
    heartbeat_refresh_now();
    EXPECT_EQ(gui.tray_icon_state, 3);
    EXPECT_EQ(gui.tray_tooltip.find("Receiver disconnected"), std::string::npos);
}

TEST_F(Pages, NoSettingsFileMeansStartupCorrectionAndDefaults)
{
    // No build(): the settings file is never written, so every page loads its default and a
    // start-up correction is requested.
    main_window_contents_new();
    const GuiState& gui = gui_state();
    EXPECT_TRUE(app_state().correction_requested);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.auto_update_check)));
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.schedule_combo)), 1);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.units_combo)), 0);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.baud_combo)), 2);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.use_cts_radio)));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.show_nmea_check)));

    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.last_update_label), "Last time update: Never");
    // Checked only after ten refreshes, so the test does not depend on which refresh sets the
    // next-update label.
    for (int i = 0; i < 10; ++i)
        heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.next_update_label), "Next time update: On Next Startup");
    // The auto update default is on, so this click turns it off. The next update then reads
    // "Never" and the key is written at once.
    gtk_button_clicked(GTK_BUTTON(gui.auto_update_check));
    for (int i = 0; i < 10; ++i)
        heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.next_update_label), "Next time update: Never");
    EXPECT_NE(read_file(settings).find("auto_update=\"FALSE\"\r\n"), std::string::npos);
}

TEST_F(Pages, ValuesOutsideTheirTablesAreShownAsNoneAndKept)
{
    // Both values are outside their tables. The schedule falls back to index 0 in the combo and in
    // app state. The baud combo shows nothing (-1) but app state keeps 14400, and neither key is
    // rewritten.
    build("schedule_value=\"20\"\r\nbaudrate=\"14400\"\r\n");
    const GuiState& gui = gui_state();
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.schedule_combo)), 0);
    EXPECT_EQ(app_state().schedule_value, 0);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.baud_combo)), -1);
    EXPECT_EQ(app_state().baudrate, 14400);
    EXPECT_EQ(read_file(settings), "schedule_value=\"20\"\r\nbaudrate=\"14400\"\r\n");
}

TEST_F(Pages, PpsStateLabel)
{
    build(shipped);
    const GuiState& gui = gui_state();
    // The label as built uses "#f00", while the heartbeat's text for state 0 uses "#e00". The
    // first loop case therefore counts as a change.
    EXPECT_EQ(label_of(gui.pps_state_label), "State: <span foreground=\"#f00\">No PPS signal</span>");
    struct Case {
        int state;
        const char* markup;
    };
    const Case cases[] = {
        {0, "State: <span foreground=\"#e00\">No PPS signal</span>"},
        {1, "State: <span foreground=\"#0a0\">PPS signal is present</span>"},
        {2, "State: Getting the state..."},
        {-1, "State: Unknown"},
        {5, "State: Unknown"},
    };
    for (const Case& c : cases) {
        app_state().state_1PPS = c.state;
        heartbeat_refresh_now();
        EXPECT_EQ(label_of(gui.pps_state_label), c.markup);
    }

    // The refresh button marks the state "getting" (2) and asks for a new check, without waiting
    // for a heartbeat.
    gtk_button_clicked(GTK_BUTTON(gui.pps_refresh_button));
    EXPECT_EQ(app_state().state_1PPS, 2);
    EXPECT_TRUE(app_state().pps_check_requested);
}

TEST_F(Pages, PpsControlsWriteAtOnce)
{
    build(shipped);
    const GuiState& gui = gui_state();
    AppState& app = app_state();
    // Turning 1PPS on writes at once and makes the 1PPS box sensitive.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), TRUE);
    EXPECT_TRUE(app.use_pps);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui.pps_box));
    app.state_1PPS = 1;
    app.pps_check_requested = true;
    // Switching the line from CTS to DSR resets the known state to -1 and drops a pending check.
    // The label reads Unknown at once, with no heartbeat.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_dsr_radio), TRUE);
    EXPECT_FALSE(app.use_cts);
    EXPECT_EQ(app.state_1PPS, -1);
    EXPECT_FALSE(app.pps_check_requested);
    EXPECT_EQ(label_of(gui.pps_state_label), "State: Unknown");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), FALSE);
    EXPECT_FALSE(gtk_widget_get_sensitive(gui.pps_box));
    const std::string file = read_file(settings);
    // Turning 1PPS off again is written too, and use_cts holds only FALSE.
    EXPECT_NE(file.find("use_pps=\"FALSE\"\r\n"), std::string::npos);
    EXPECT_NE(file.find("use_cts=\"FALSE\"\r\n"), std::string::npos);
    EXPECT_EQ(file.find("use_cts=\"TRUE\""), std::string::npos);
}

// The 1PPS edge choice: loaded with the page, written at once, and greyed
// out with the rest of the 1PPS settings.
TEST_F(Pages, PpsEdgeChoiceLoadsAndWritesAtOnce)
{
    struct Case {
        const char* file;
        int shown;
    };
    // 1 and 2 are leading and trailing edges. Values outside 0 to 2 show Automatic but leave the
    // file as it was.
    const Case cases[] = {
        {"", 0},
        {"pps_edge=\"1\"\r\n", 1},
        {"pps_edge=\"2\"\r\n", 2},
        {"pps_edge=\"7\"\r\n", 0},  // unknown: automatic, the key kept
        {"pps_edge=\"-1\"\r\n", 0},
    };
    for (const Case& c : cases) {
        fresh_gui();
        // Preset to a value no case expects, so each case proves that loading overwrote it.
        app_state().pps_edge = 5;
        build(c.file);
        const GuiState& gui = gui_state();
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.pps_edge_combo)), c.shown) << c.file;
        EXPECT_EQ(app_state().pps_edge, c.shown) << c.file;
        EXPECT_EQ(read_file(settings), c.file);
    }
    const GuiState& gui = gui_state();
    EXPECT_EQ(combo_active_text(gui.pps_edge_combo), "Automatic");
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.pps_edge_combo), 1);
    EXPECT_EQ(combo_active_text(gui.pps_edge_combo), "Leading (line becomes active on the second)");
    EXPECT_EQ(app_state().pps_edge, 1);
    EXPECT_NE(read_file(settings).find("pps_edge=\"1\"\r\n"), std::string::npos);
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.pps_edge_combo), 2);
    EXPECT_EQ(combo_active_text(gui.pps_edge_combo), "Trailing");
    EXPECT_EQ(app_state().pps_edge, 2);
    EXPECT_NE(read_file(settings).find("pps_edge=\"2\"\r\n"), std::string::npos);

    // The combo sits inside the 1PPS box. gtk_widget_is_sensitive takes ancestors into account, so
    // the combo greys with the box although its own flag is never cleared.
    EXPECT_TRUE(gtk_widget_is_ancestor(gui.pps_edge_combo, gui.pps_box));
    EXPECT_FALSE(gtk_widget_is_sensitive(gui.pps_edge_combo));  // 1PPS off
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), TRUE);
    EXPECT_TRUE(gtk_widget_is_sensitive(gui.pps_edge_combo));
    const std::string tip = gtk_tooltips_data_get(gui.pps_edge_combo)->tip_text;
    EXPECT_NE(tip.find("Automatic learns from the pulse which edge is on time"), std::string::npos) << tip;
}

TEST_F(Pages, LeaveTheClockAloneLoadsAndWritesAtOnce)
{
    struct Case {
        const char* file;
        int shown;
    };
    // Values are clamped to the spin range on load: 20000 shows as 10000 and -5 as 0. In both
    // cases the file keeps the stored text.
    const Case cases[] = {
        {"", 0},
        {"leave_clock_within_ms=\"250\"\r\n", 250},
        {"leave_clock_within_ms=\"20000\"\r\n", 10000},
        {"leave_clock_within_ms=\"-5\"\r\n", 0},
    };
    for (const Case& c : cases) {
        fresh_gui();
        app_state().leave_clock_within_ms = 77;
        build(c.file);
        const GuiState& gui = gui_state();
        EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(gui.leave_clock_spin)), c.shown) << c.file;
        EXPECT_EQ(app_state().leave_clock_within_ms, c.shown) << c.file;
        EXPECT_EQ(read_file(settings), c.file);
    }
    const GuiState& gui = gui_state();
    // Each value change writes at once, 0 included.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui.leave_clock_spin), 40);
    EXPECT_EQ(app_state().leave_clock_within_ms, 40);
    EXPECT_NE(read_file(settings).find("leave_clock_within_ms=\"40\"\r\n"), std::string::npos);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui.leave_clock_spin), 0);
    EXPECT_EQ(app_state().leave_clock_within_ms, 0);
    EXPECT_NE(read_file(settings).find("leave_clock_within_ms=\"0\"\r\n"), std::string::npos);
    const std::string tip = gtk_tooltips_data_get(gui.leave_clock_spin)->tip_text;
    EXPECT_NE(tip.find("0 always corrects"), std::string::npos) << tip;
}

// What the pulse watcher found, after the state of the last test.
TEST_F(Pages, PpsStateLabelDescribesThePulse)
{
    build(shipped);
    const GuiState& gui = gui_state();
    const std::string present = "State: <span foreground=\"#0a0\">PPS signal is present</span>";
    struct Case {
        PpsStatus status;
        int edge_choice;
        std::string markup;
    };
    // PpsStatus fields as used here: health, leading edge, square wave, pulse width in ms, and a
    // last flag that lets Automatic choose the trailing edge of a square wave. edge_choice is the
    // combo index: 0 automatic, 1 leading, 2 trailing. Unhealthy states add red text.
    const Case cases[] = {
        {{PpsHealth::unknown, true, false, 100}, 0, present},
        {{PpsHealth::good, true, false, 100}, 0, present + " — leading edge, 100 ms pulse"},
        {{PpsHealth::good, false, false, 1}, 0, present + " — trailing edge, 1 ms pulse"},
        {{PpsHealth::good, true, true, 500}, 0, present + " — square wave: leading edge assumed on time"},
        {{PpsHealth::good, false, true, 500, true}, 0,
         present + " — square wave: trailing edge, as the receiver&apos;s delay fits"},
        {{PpsHealth::good, true, true, 500}, 1, present + " — square wave, leading edge"},
        {{PpsHealth::good, false, true, 500}, 2, present + " — square wave, trailing edge"},
        {{PpsHealth::no_pulse, true, false, 0}, 0,
         present + " — <span foreground=\"#e00\">no pulse for over 1.5 s</span>"},
        {{PpsHealth::flapping, true, false, 0}, 0,
         present + " — <span foreground=\"#e00\">line changes more than twice a second</span>"},
        {{PpsHealth::phase_moving, true, false, 100}, 0,
         present + " — <span foreground=\"#e00\">pulse not on the second</span>"},
    };
    app_state().state_1PPS = 1;
    for (const Case& c : cases) {
        precision_set_pps_status(c.status);
        app_state().pps_edge = c.edge_choice;
        heartbeat_refresh_now();
        EXPECT_EQ(label_of(gui.pps_state_label), c.markup);
    }
    // Other states keep their markup and get the description all the same.
    app_state().state_1PPS = 0;
    heartbeat_refresh_now();
    // The phase_moving status from the last case still applies, so its description follows the
    // state 0 markup.
    EXPECT_EQ(label_of(gui.pps_state_label), "State: <span foreground=\"#e00\">No PPS signal</span> — "
                                             "<span foreground=\"#e00\">pulse not on the second</span>");
    // Unchanged, the label is not set again.
    gtk_label_set_markup(GTK_LABEL(gui.pps_state_label), "mark");
    // The heartbeat compares against the text it set last, not against the label. The hand-set
    // "mark" therefore survives an unchanged refresh.
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.pps_state_label), "mark");
}

TEST_F(Pages, ReceiverDelayLabelForEachSource)
{
    build(shipped);
    const GuiState& gui = gui_state();
    const std::string none = "Receiver delay: not measured (sentences are taken as they arrive)";
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.delay_label), none);
    struct Case {
        const char* stored;  // nullptr: no key
        std::string text;
    };
    // Stored values read "<ms> <source> <date>", with the milliseconds rounded for display (112.4
    // shows as 112). An empty or malformed value, or no key at all, reads as not measured.
    const Case cases[] = {
        {"112.4 pps 2026-12-13", "Receiver delay: 112 ms, measured 2026-12-13 against 1PPS"},
        {"95.0 clock 2026-01-02", "Receiver delay: 95 ms, measured 2026-01-02 against the synchronised PC clock"},
        {"80.0 hand 2026-03-01", "Receiver delay: 80 ms, set by hand"},
        {"", none},
        {"80 ms", none},
        {nullptr, none},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new device per case, because the delay is stored under a key for each device. The
        // sixth case leaves n at 6 with /dev/ttyUSB5 open.
        const std::string device = "/dev/ttyUSB" + std::to_string(n++);
        if (c.stored != nullptr)
            ASSERT_EQ(settings_write(settings, receiver_delay_key(device), c.stored), 1);
        precision_port_opened(device);
        heartbeat_refresh_now();
        EXPECT_EQ(label_of(gui.delay_label), c.text) << (c.stored != nullptr ? c.stored : "no key");
    }

    // Typed and set: shown at once and stored for the port's receiver.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui.delay_spin), 80);
    // The set button shows the value at once and stores it under the open port's key, /dev/ttyUSB5
    // after the loop, as "80.0 hand " followed by the date.
    gtk_button_clicked(GTK_BUTTON(gui.delay_set_button));
    EXPECT_EQ(label_of(gui.delay_label), "Receiver delay: 80 ms, set by hand");
    std::string stored;
    EXPECT_EQ(settings_read(receiver_delay_key("/dev/ttyUSB5"), stored, 128, ""), SETTINGS_FOUND);
    EXPECT_EQ(stored.rfind("80.0 hand ", 0), 0u) << stored;
    // Unchanged, the label is not set again.
    gtk_label_set_text(GTK_LABEL(gui.delay_label), "mark");
    // As with the offset label, an unchanged delay text is not set again, so "mark" stays.
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.delay_label), "mark");
}

// The measurement's course as the page shows it, step by step.
TEST_F(Pages, DelayMeasurementStatus)
{
    build(shipped);
    const GuiState& gui = gui_state();
    precision_port_opened("/dev/ttyUSB9");
    struct Step {
        const char* what;
        std::function<void()> action;
        std::string status;
        bool measure_button;
    };
    // Returns a step that feeds count seconds. When pps is given, odd seconds add alternate to it;
    // the clock value is the same every second. Everything is captured by value, so the steps
    // outlive this lambda's arguments.
    auto seconds = [](int count, std::optional<double> pps, std::optional<double> clock, double alternate = 0) {
        return [=] {
            for (int i = 0; i < count; ++i)
                precision_measure_second(pps ? std::optional<double>(*pps + (i % 2) * alternate) : std::nullopt,
                                         clock, false);
        };
    };
    const std::string waiting = "Waiting for 1PPS or a synchronised clock…";
    // A run lasts 60 seconds: 1 + 58 pulses leave 1 s. The last pulse ends it with spread 103.2 -
    // 100 = 3.2 ms. A pulse is preferred when the clock value is also present. Five seconds
    // without either reference end the run, a spread of 100 ms is over the 50 ms limit, and
    // silence or a new port stops the run. The button stays grey while a run is going.
    const Step steps[] = {
        {"button", [] { gtk_button_clicked(GTK_BUTTON(gui_state().delay_measure_button)); }, waiting, false},
        {"first_pulse", seconds(1, 100.0, std::nullopt, 3.2), "Measuring against 1PPS: 59 s left", false},
        {"58_more", seconds(58, 103.2, 90.0, -3.2), "Measuring against 1PPS: 1 s left", false},
        {"last", seconds(1, 100.0, std::nullopt), "Measured (spread 3.2 ms)", true},
        {"again_by_clock", [] { receiver_delay_measure_start(); }, waiting, false},
        {"clock_second", seconds(1, std::nullopt, 80.0), "Measuring against the synchronised PC clock: 59 s left",
         false},
        {"silent", [] { precision_receiver_silent(); },
         "Measurement stopped: the receiver went silent or the port changed", true},
        {"again_without_reference", [] { receiver_delay_measure_start(); }, waiting, false},
        {"four_seconds_without", seconds(4, std::nullopt, std::nullopt), waiting, false},
        {"fifth_second_without", seconds(1, std::nullopt, std::nullopt),
         "Cannot measure: no 1PPS and the PC clock is not synchronised by network time", true},
        {"again_unsettled", [] { receiver_delay_measure_start(); }, waiting, false},
        {"spread_samples", seconds(60, 0.0, std::nullopt, 100), "Not stored: the delay varies by 100 ms (over 50 ms)",
         true},
        {"again_port_changed", [] { receiver_delay_measure_start(); }, waiting, false},
        {"other_port", [] { precision_port_opened("/dev/ttyUSB8"); },
         "Measurement stopped: the receiver went silent or the port changed", true},
    };
    // Each step acts and then refreshes, so every status is read as the page shows it.
    for (const Step& step : steps) {
        step.action();
        heartbeat_refresh_now();
        EXPECT_EQ(label_of(gui.delay_status_label), step.status) << step.what;
        EXPECT_EQ(gtk_widget_is_sensitive(gui.delay_measure_button), step.measure_button) << step.what;
        // Only the finished pulse measurement stores a delay. Its label carries today's UTC date,
        // computed here the same way.
        if (std::string(step.what) == "last") {
            const std::time_t now = std::time(nullptr);
            std::tm utc{};
            gmtime_r(&now, &utc);
            char date[16];
            std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
            EXPECT_EQ(label_of(gui.delay_label),
                      std::string("Receiver delay: 100 ms, measured ") + date + " against 1PPS");
        }
    }
}

// The PC clock's offset: milliseconds under 10 ms, seconds above, coloured by size.
TEST_F(Pages, LiveOffsetOnThePageAndInTheTrayTooltip)
{
    build(shipped);
    const GuiState& gui = gui_state();
    EXPECT_EQ(label_of(gui.offset_label), "PC clock: offset unknown");
    struct Case {
        LiveOffset offset;
        const char* colour;  // nullptr: none
        const char* value;
    };
    // Colours follow the raw value: under 1 ms green, from 1 ms to under 100 ms orange, 100 ms and
    // above red. 99.9 ms prints as +0.100 s yet stays orange. Under 10 ms the value is in
    // milliseconds, from 10 ms in seconds: 9.9994 shows +9.999 ms and 10 shows +0.010 s.
    const Case cases[] = {
        {{OffsetSource::pps, 213}, "#e00", "+0.213 s"},
        {{OffsetSource::pps, 0.042}, "#0a0", "+0.042 ms"},
        {{OffsetSource::pps, 0}, "#0a0", "+0.000 ms"},
        {{OffsetSource::nmea_calibrated, -0.9994}, "#0a0", "-0.999 ms"},
        {{OffsetSource::nmea_calibrated, -1}, "#c60", "-1.000 ms"},
        {{OffsetSource::pps, 9.9994}, "#c60", "+9.999 ms"},
        {{OffsetSource::pps, 10}, "#c60", "+0.010 s"},
        {{OffsetSource::pps, 42.5}, "#c60", "+0.043 s"},
        {{OffsetSource::pps, 99.9}, "#c60", "+0.100 s"},
        {{OffsetSource::pps, -100}, "#e00", "-0.100 s"},
        {{OffsetSource::nmea_calibrated, -1500}, "#e00", "-1.500 s"},
        {{OffsetSource::none, 12}, nullptr, "offset unknown"},
    };
    for (const Case& c : cases) {
        precision_set_live_offset(c.offset);
        heartbeat_refresh_now();
        const std::string value =
            c.colour == nullptr ? c.value : std::string("<span foreground=\"") + c.colour + "\">" + c.value + "</span>";
        // The page shows the coloured markup; the tray tooltip holds the same value as plain text
        // on its second line.
        EXPECT_EQ(label_of(gui.offset_label), "PC clock: " + value) << c.offset.ms;
        EXPECT_EQ(gui.tray_tooltip, std::string("Corvanta\nPC clock: ") + c.value) << c.offset.ms;
        // The cached tooltip and the one the tray would show now must agree.
        EXPECT_EQ(tray_tooltip_text(), gui.tray_tooltip);
    }
    // Unchanged, the label is not set again.
    gtk_label_set_markup(GTK_LABEL(gui.offset_label), "mark");
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui.offset_label), "mark");
}

// Why the clock was not set, under "Last time update" and in the tray's
// tooltip, in both languages; gone again after a successful set.
TEST_F(Pages, ClockFailureOnTheStatusLineAndInTheTooltip)
{
    struct Case {
        ClockFailure failure;
        const char* line;  // a part of the status line
        const char* tip;
        const char* line_ru;
        const char* tip_ru;
    };
    // For each failure: a part of the status line under the last update, and the tooltip's whole
    // last line, in English and in Russian.
    const Case cases[] = {
        {ClockFailure::network_time_on, "timedatectl set-ntp false", "Clock not set: network time is on",
         "timedatectl set-ntp false", "Часы не установлены: включено время по сети"},
        {ClockFailure::not_authorised, "adduser $USER corvanta", "Clock not set: not allowed",
         "вступите в группу corvanta", "Часы не установлены: нет разрешения"},
        {ClockFailure::no_timedated, "setcap cap_sys_time+ep", "Clock not set: no systemd-timedated",
         "systemd-timedated отсутствует", "Часы не установлены: нет systemd-timedated"},
        {ClockFailure::timedated_down, "journalctl -u systemd-timedated",
         "Clock not set: systemd-timedated did not answer", "не запустился или не ответил",
         "Часы не установлены: systemd-timedated не ответил"},
        {ClockFailure::no_bus, "No D-Bus system bus", "Clock not set: no D-Bus", "Нет системной шины D-Bus",
         "Часы не установлены: нет D-Bus"},
        {ClockFailure::no_clock_service, "start it in Services", "Clock not set: Corvanta Time Service not running",
         "запустите её в оснастке «Службы»", "Часы не установлены: служба времени Corvanta не запущена"},
        {ClockFailure::not_a_time_setter, "add this user to Corvanta Time Setters",
         "Clock not set: not in Corvanta Time Setters", "добавьте этого пользователя в группу Corvanta Time Setters",
         "Часы не установлены: пользователь не в группе Corvanta Time Setters"},
        {ClockFailure::service_refused, "too soon after the last one", "Clock not set: refused by Corvanta Time Service",
         "слишком скоро после предыдущего", "Часы не установлены: отказ службы времени Corvanta"},
        {ClockFailure::failed, "The clock could not be set", "The clock could not be set",
         "Не удалось установить часы", "Не удалось установить часы"},
    };
    AppState& app = app_state();
    // Run once per language. The window is shown so the status line's visibility reflects what the
    // page decides.
    const auto check = [&](bool russian) {
        build(shipped);
        gtk_widget_show_all(gui_state().main_window);
        GtkWidget* status = gui_state().clock_status_label;
        heartbeat_refresh_now();
        EXPECT_FALSE(GTK_WIDGET_VISIBLE(status));
        for (const Case& c : cases) {
            app.clock_failure = c.failure;
            heartbeat_refresh_now();
            heartbeat_refresh_now();
            const std::string line = label_of(status);
            EXPECT_NE(line.find(russian ? c.line_ru : c.line), std::string::npos) << line;
            EXPECT_TRUE(GTK_WIDGET_VISIBLE(status)) << line;
            const std::string tip = gui_state().tray_tooltip;
            // Only the last tooltip line is compared; the lines above it are left to the offset
            // test.
            EXPECT_EQ(tip.substr(tip.rfind('\n') + 1), russian ? c.tip_ru : c.tip) << tip;
        }
        // A refused request waits for its retry: that is the next update.
        const bool requested = app.correction_requested;
        app.correction_requested = true;
        // A pending request with a retry 120 s ahead on the monotonic clock turns the next-update
        // label into "retrying at" followed by a clock time.
        app.clock_retry_after_us = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
        heartbeat_refresh_now();
        const std::string next = label_of(gui_state().next_update_label);
        const std::string said = russian ? "повтор в " : "retrying at ";
        const auto at = next.find(said);
        ASSERT_NE(at, std::string::npos) << next;
        const std::string hhmm = next.substr(at + said.size());
        // Only the shape is checked, two digits, a colon and two digits, since the actual time
        // depends on when the test runs.
        EXPECT_TRUE(hhmm.size() == 5 && std::isdigit(static_cast<unsigned char>(hhmm[0])) && hhmm[2] == ':')
            << next;
        // Restored so the clearing below starts from the values of the failure loop.
        app.correction_requested = requested;
        app.clock_retry_after_us = 0;
        app.clock_failure = ClockFailure::none;
        heartbeat_refresh_now();
        heartbeat_refresh_now();
        EXPECT_FALSE(GTK_WIDGET_VISIBLE(status));
        // With no failure, the tooltip keeps just the title line and one more, so it holds exactly
        // one newline.
        EXPECT_EQ(std::count(gui_state().tray_tooltip.begin(), gui_state().tray_tooltip.end(), '\n'), 1)
            << gui_state().tray_tooltip;
    };
    check(false);

    ScopedLocale locale("ru_RU.UTF-8");
    ASSERT_TRUE(locale.ok()) << "ru_RU.UTF-8 is not installed (tools/test generates it)";
    // The catalog is looked up under the build tree's share/locale, with its texts as UTF-8.
    bindtextdomain("corvanta", CORVANTA_BINARY_DIR "/share/locale");
    bind_textdomain_codeset("corvanta", "UTF-8");
    textdomain("corvanta");
    // The English pass left a built window in the GUI state. A fresh one lets the Russian pass
    // build from scratch.
    fresh_gui();
    check(true);
    // Back to the default domain, so later tests read untranslated texts.
    textdomain("messages");
}

TEST_F(Pages, PreferencesKeepTheAutostartEntryInLine)
{
    build(shipped);
    const GuiState& gui = gui_state();
    const std::string entry = dir.file("autostart/corvanta.desktop");
    // The shipped file has auto_run FALSE, so no entry exists after the build.
    EXPECT_NE(access(entry.c_str(), F_OK), 0);  // shipped: auto_run FALSE
    gtk_button_clicked(GTK_BUTTON(gui.auto_run_check));
    const std::string content = read_file(entry);
    // The entry's Exec line quotes the path of the running binary, which ends in gui_tests.
    EXPECT_NE(content.find("Exec=\""), std::string::npos) << content;
    EXPECT_NE(content.find("gui_tests\"\n"), std::string::npos) << content;
    // The second click removes the entry again. The file then records auto_run FALSE beside the
    // above_all change.
    gtk_button_clicked(GTK_BUTTON(gui.auto_run_check));
    EXPECT_NE(access(entry.c_str(), F_OK), 0);
    gtk_button_clicked(GTK_BUTTON(gui.above_all_check));
    const std::string file = read_file(settings);
    EXPECT_NE(file.find("auto_run=\"FALSE\"\r\n"), std::string::npos);
    EXPECT_NE(file.find("above_all=\"TRUE\"\r\n"), std::string::npos);
}

TEST_F(Pages, MenusSwitchPages)
{
    build(shipped);
    GuiState& gui = gui_state();
    GtkNotebook* notebook = GTK_NOTEBOOK(gui.notebook);
    gtk_notebook_set_current_page(notebook, 2);
    // The first "GPS info" switches although its radio item is already on.
    GtkWidget* item = gtk_radio_menu_item_new(nullptr);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    // The remembered page index differs from 0 before this call, so the active radio item switches
    // to page 0 and the index is remembered.
    menu_action(GTK_MENU_ITEM(item), const_cast<char*>("gps_info"));
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 0);
    gtk_notebook_set_current_page(notebook, 2);
    // The same radio item again: its page now equals the remembered index, so the handler leaves
    // page 2 as it is.
    menu_action(GTK_MENU_ITEM(item), const_cast<char*>("gps_info"));
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 2);  // the page equals current_page_index
    GtkWidget* plain = gtk_menu_item_new();
    // A plain item switches unconditionally and leaves the remembered index at 0.
    menu_action(GTK_MENU_ITEM(plain), const_cast<char*>("about"));
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 3);
    EXPECT_EQ(gui.current_page_index, 0);
    // The tray's correction, from the Options menu.
    gtk_menu_item_activate(GTK_MENU_ITEM(gui.correct_menu_item));
    EXPECT_TRUE(app_state().correction_requested);
    // The items were never put in a menu, so nothing else destroys them.
    gtk_widget_destroy(item);
    gtk_widget_destroy(plain);
}

TEST_F(Pages, DebugViewShowsReceivedBytesAndEmptiesAtItsLimit)
{
    build(shipped);
    GuiState& gui = gui_state();
    AppState& app = app_state();
    app.show_nmea_info = true;
    const std::string sentence = "$GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    nmea_ring_write(app.ring, reinterpret_cast<const unsigned char*>(sentence.data()),
                    static_cast<int>(sentence.size()));
    // Starts the view at the sentence's first byte, wrapping below zero. If write_index were 10
    // after 72 bytes, the cursor would be (10 - 72 + size) % size.
    app.ring.display_cursor = (app.ring.write_index - static_cast<int>(sentence.size()) + NmeaRing::size) %
                              NmeaRing::size;
    // Four feeds must show the sentence once: the cursor advances as bytes are shown, so later
    // feeds add nothing.
    for (int i = 0; i < 4; ++i)
        debug_view_feed();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui.nmea_text_view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    EXPECT_EQ(std::string(text), sentence);
    g_free(text);

    // Ten bytes short of the limit, so the next 20 bytes go over it.
    gui.nmea_view_bytes = debug_view_limit - 10;
    nmea_ring_write(app.ring, reinterpret_cast<const unsigned char*>(sentence.data()), 20);
    debug_view_feed();
    // Going over the limit empties the view and resets the byte count to 0. The bytes that caused
    // it are not shown after the emptying.
    EXPECT_EQ(gtk_text_buffer_get_char_count(buffer), 0);
    EXPECT_EQ(gui.nmea_view_bytes, 0);
}

TEST(Pixtex, PictureAndCaption)
{
    TempDir dir;
    // A 48 × 48 RGBA square saved as PNG, so the constructor must scale it down to the requested
    // 24 × 24.
    GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(square, 0x2266aaff);
    const std::string file = dir.file("about.png");
    ASSERT_TRUE(gdk_pixbuf_save(square, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(square);

    GtkWidget* pixtex = mygtk_pixtex_new_from_file(file.c_str(), "About", 24, 24);
    EXPECT_STREQ(gtk_widget_get_name(pixtex), "About");
    GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(MYGTK_PIXTEX(pixtex)->image));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(shown), 24);
    EXPECT_EQ(gdk_pixbuf_get_height(shown), 24);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(MYGTK_PIXTEX(pixtex)->label)), "About");

    // A missing file gives a pixtex with an empty image rather than a failure.
    GtkWidget* missing = mygtk_pixtex_new_from_file(dir.file("none.png").c_str(), "Help", 16, 16);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(MYGTK_PIXTEX(missing)->image)), GTK_IMAGE_EMPTY);

    GtkWidget* stock = mygtk_pixtex_new_from_stock("gtk-ok", "Close", 16, 16);
    GdkPixbuf* stock_shown = gtk_image_get_pixbuf(GTK_IMAGE(MYGTK_PIXTEX(stock)->image));
    ASSERT_NE(stock_shown, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(stock_shown), 16);
    // An unknown stock id leaves the image field null, unlike the missing file above, which still
    // has an image widget.
    EXPECT_EQ(MYGTK_PIXTEX(mygtk_pixtex_new_from_stock("no-such-stock", "Plain", 0, 0))->image, nullptr);
}

TEST(About, TranslatorFromTheCatalogHeader)
{
    // Everything after "Last-Translator:" up to the line's end, the leading space included. A
    // header without the field, or with the name but no colon, gives an empty string.
    EXPECT_EQ(about_translator("Project-Id-Version: x\nLast-Translator: Ivan Petrov <i@p.example>\nLanguage: ru\n"),
              " Ivan Petrov <i@p.example>");
    EXPECT_EQ(about_translator(""), "");
    EXPECT_EQ(about_translator("Last-Translator"), "");
}

}  // namespace

namespace {

TEST_F(Pages, RussianTextsFromTheCatalog)
{
    ScopedLocale locale("ru_RU.UTF-8");
    ASSERT_TRUE(locale.ok()) << "ru_RU.UTF-8 is not installed (tools/test generates it)";
    bindtextdomain("corvanta", CORVANTA_BINARY_DIR "/share/locale");
    bind_textdomain_codeset("corvanta", "UTF-8");
    textdomain("corvanta");
    build(shipped);
    GtkNotebook* notebook = GTK_NOTEBOOK(gui_state().notebook);
    GtkWidget* tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, 0));
    EXPECT_STREQ(gtk_widget_get_name(tab), "Данные GPS");
    app_state().gps_fix.quality = -1;
    heartbeat_refresh_now();
    const std::string mode = label_of(gui_state().gps_mode_label);
    // In Russian the mode label has no English "GPS mode" prefix, but keeps the colour for quality
    // -1.
    EXPECT_EQ(mode.find("GPS mode"), std::string::npos) << mode;
    EXPECT_NE(mode.find("#a2a"), std::string::npos) << mode;
    app_state().gps_fix.quality = 1;
    app_state().gnss_systems = gnss_gps | gnss_glonass | gnss_combined;
    heartbeat_refresh_now();
    EXPECT_NE(label_of(gui_state().gps_mode_label).find(">GPS+ГЛОНАСС SPS<"), std::string::npos)
        << label_of(gui_state().gps_mode_label);
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(gui_state().gps_only_check)), std::string("Только спутники GPS"));

    app_state().receiver_away_port = 3;
    heartbeat_refresh_now();
    EXPECT_NE(label_of(gui_state().gps_mode_label).find("Приёмник отключён: ожидание COM3"), std::string::npos);
    EXPECT_EQ(gui_state().tray_tooltip, "Corvanta\nПриёмник отключён: ожидание COM3");
    app_state().receiver_away_port = 0;

    // Wednesday in Russian, from the locale's date and time format.
    GpsFix& fix = app_state().gps_fix;
    // Only the date and the hour are set. The date's second of day equals 12:00:00, so the date is
    // current and the weekday is shown in the locale's format.
    fix.year = 2026;
    fix.month = 3;
    fix.day = 11;
    fix.hour = 12;
    fix.date_second_of_day = 12 * 3600;
    heartbeat_refresh_now();
    const std::string time = label_of(gui_state().gps_time_label);
    EXPECT_NE(time.find("Ср"), std::string::npos) << time;
    EXPECT_NE(time.find("2026"), std::string::npos) << time;

    // The precision texts, with the locale's decimal comma.
    precision_set_live_offset({OffsetSource::pps, 213});
    heartbeat_refresh_now();
    // The offset text takes the locale's decimal comma and unit: 213 ms is 0,213 s.
    EXPECT_EQ(label_of(gui_state().offset_label), "Часы ПК: <span foreground=\"#e00\">+0,213 с</span>");
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui_state().delay_label),
              "Задержка приёмника: не измерена (сообщения берутся в момент прихода)");
    EXPECT_EQ(combo_active_text(gui_state().pps_edge_combo), "Автоматически");
    precision_set_pps_status({PpsHealth::good, true, false, 100});
    app_state().state_1PPS = 1;
    heartbeat_refresh_now();
    EXPECT_EQ(label_of(gui_state().pps_state_label),
              "Состояние: <span foreground=\"#0a0\">Сигнал PPS есть</span> — "
              "передний фронт, импульс 100 мс");
    // Restores the default text domain for the tests that follow.
    textdomain("messages");
}

// One run of the hint dialog: the check box states to set in turn, and the value expected in
// screen_no_show.
struct HintCase {
    const char* what;
    std::vector<bool> toggles;
    const char* written;  // nullptr: the key is not written
};

// Lets gtest print a parameter by its what field instead of its raw bytes.
void PrintTo(const HintCase& c, std::ostream* os)
{
    *os << c.what;
}

// Runs the dialog tests with the Pages fixture, so each one gets its own settings file and a fresh
// GUI.
class HintDialog : public Pages, public ::testing::WithParamInterface<HintCase> {};

// Runs from a timeout while hint_dialog_show blocks. It finds the check box, applies the toggles,
// and presses OK. Returning FALSE removes the timeout, so it runs only once.
gboolean press_ok_after_toggles(gpointer data)
{
    const auto* c = static_cast<const HintCase*>(data);
    GtkWidget* dialog = gui_state().hint_dialog;
    // The check box is the only check button in the dialog.
    GList* stack = g_list_prepend(nullptr, dialog);
    GtkWidget* check = nullptr;
    while (stack != nullptr && check == nullptr) {
        GtkWidget* w = GTK_WIDGET(stack->data);
        stack = g_list_delete_link(stack, stack);
        if (GTK_IS_CHECK_BUTTON(w))
            check = w;
        else if (GTK_IS_CONTAINER(w))
            for (GList* child = gtk_container_get_children(GTK_CONTAINER(w)); child != nullptr; child = child->next)
                stack = g_list_prepend(stack, child->data);
    }
    // Frees only the nodes still on the stack when the search stops early.
    g_list_free(stack);
    for (bool on : c->toggles)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), on);
    // OK with the dialog itself as its data closes the dialog, which lets hint_dialog_show return.
    hint_ok_clicked(nullptr, dialog);
    return FALSE;
}

TEST_P(HintDialog, EveryToggleIsWrittenAndOkCloses)
{
    const HintCase& c = GetParam();
    // An empty file has no screen_no_show, so the dialog appears.
    write_file(settings, "");
    // Scheduled before the blocking call, to run 200 ms into the dialog's own loop.
    g_timeout_add(200, press_ok_after_toggles, const_cast<HintCase*>(&c));
    hint_dialog_show();  // returns once the dialog is gone
    EXPECT_EQ(gui_state().hint_dialog, nullptr);
    const std::string file = read_file(settings);
    // Untouched, nothing is written. Any toggle writes its state, so ticked then cleared leaves
    // FALSE rather than no key.
    if (c.written == nullptr)
        EXPECT_EQ(file, "");
    else
        EXPECT_EQ(file, std::string("screen_no_show=\"") + c.written + "\"\r\n");
}

// The what field names each instance, which is why the names use underscores only.
INSTANTIATE_TEST_SUITE_P(Toggles, HintDialog,
                         ::testing::Values(HintCase{"untouched", {}, nullptr}, HintCase{"ticked", {true}, "TRUE"},
                                           HintCase{"ticked_then_cleared", {true, false}, "FALSE"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The shown labels' texts of the dialog, read while it runs, then closed.
gboolean read_hint_then_close(gpointer data)
{
    // Visits the whole tree and collects only mapped labels, so texts hidden for this situation
    // are left out.
    auto* shown = static_cast<std::string*>(data);
    GtkWidget* dialog = gui_state().hint_dialog;
    GList* stack = g_list_prepend(nullptr, dialog);
    while (stack != nullptr) {
        GtkWidget* w = GTK_WIDGET(stack->data);
        stack = g_list_delete_link(stack, stack);
        if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w))
            *shown += std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
        else if (GTK_IS_CONTAINER(w))
            for (GList* child = gtk_container_get_children(GTK_CONTAINER(w)); child != nullptr; child = child->next)
                stack = g_list_prepend(stack, child->data);
    }
    hint_ok_clicked(nullptr, dialog);
    return FALSE;
}

// No notification area (none in this process): no icon to right-click, and
// no examples of one; the window's menu is named instead.
TEST_F(Pages, HintDialogWithoutATrayNamesTheWindowsMenu)
{
    write_file(settings, "");
    // No notification area in this process, so the dialog must name the window's Options menu.
    ASSERT_FALSE(tray_icon_embedded());
    std::string shown;
    g_timeout_add(200, read_hint_then_close, &shown);
    hint_dialog_show();
    EXPECT_NE(shown.find("are in the window's Options menu"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("right-clicking"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("examples of Corvanta in the tray bar"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Never show this dialog again"), std::string::npos) << shown;
}

TEST_F(Pages, HintDialogSkippedWhenTheUserSaidNever)
{
    // With screen_no_show TRUE, hint_dialog_show returns without making a dialog.
    write_file(settings, "screen_no_show=\"TRUE\"\r\n");
    hint_dialog_show();  // would block for good if it showed
    EXPECT_EQ(gui_state().hint_dialog, nullptr);
}

}  // namespace
