// The real pages in a real window: what they show for a fix, what the user's
// clicks write, and that building them writes nothing.
#include "core/app_state.h"
#include "core/settings.h"
#include "gps/gps_fix.h"
#include "pages/about_page.h"
#include "pages/debug_view.h"
#include "pages/gps_config_page.h"
#include "pages/pixtex.h"
#include "pages/times_page.h"
#include "fix_support.h"
#include "test_support.h"
#include "ui/gui_state.h"
#include "ui/hint_dialog.h"
#include "ui/main_window.h"
#include "ui/menus.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <libintl.h>
#include <string>
#include <vector>

namespace {

std::string label_of(GtkWidget* label)
{
    return gtk_label_get_label(GTK_LABEL(label));
}

const std::string shipped = read_file(CORVANTA_SOURCE_DIR "/resources/corvanta.ini");

class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        settings_set_file_name(settings);
        GuiState& gui = gui_state();
        gui = GuiState{};
        gui.app_tooltips = gtk_tooltips_new();
        gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        AppState& app = app_state();
        gps_fix_clear(app.gps_fix);
        app.correction_requested = false;
        app.state_1PPS = -1;
        app.pps_check_requested = false;
        app.correct_time_jd = -1;
        app.next_update_jd = -1;
        app.com_port = 99;  // the reader is never started here
    }
    void TearDown() override { settings_set_file_name(settings_default_file_name); }

    void build(const std::string& file_content)
    {
        write_file(settings, file_content);
        main_window_contents_new();
    }

    void set_fix(double latitude, double longitude, double altitude, int quality, int satellites)
    {
        GpsFix& fix = app_state().gps_fix;
        fix.latitude = latitude;
        fix.longitude = longitude;
        fix.altitude = altitude;
        fix.quality = static_cast<std::int8_t>(quality);
        fix.satellites = static_cast<std::uint8_t>(satellites);
    }

    TempDir dir;
    std::string settings = dir.file("corvanta.ini");
};

TEST_F(Pages, BuildingThemWritesNothing)
{
    build(shipped);
    EXPECT_EQ(read_file(settings), shipped);
    const GuiState& gui = gui_state();
    EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(gui.notebook)), 5);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.schedule_combo)), 12);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.show_nmea_check)));
    EXPECT_FALSE(gtk_widget_get_sensitive(gui.pps_box));
    // Shipped weekly schedule: no start-up correction.
    EXPECT_FALSE(app_state().correction_requested);
}

TEST_F(Pages, TabsInTheirOrderWithTheirCaptions)
{
    build(shipped);
    const char* captions[] = {"GPS info", "GPS Configuration", "Preferences", "About", "History"};
    GtkNotebook* notebook = GTK_NOTEBOOK(gui_state().notebook);
    for (int i = 0; i < 5; ++i) {
        GtkWidget* tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, i));
        ASSERT_TRUE(MYGTK_IS_PIXTEX(tab));
        EXPECT_STREQ(gtk_widget_get_name(tab), captions[i]);
    }
}

TEST_F(Pages, GpsInfoLabelsForAFix)
{
    build(shipped);
    const GuiState& gui = gui_state();
    set_fix(48.1173, 11.516667, 545.4, 1, 8);
    gps_info_tick(nullptr);
    EXPECT_EQ(label_of(gui.satellites_label), "Used satellites: 8");
    EXPECT_EQ(label_of(gui.latitude_label), "Latitude: 48° 7.0380&apos; N");
    EXPECT_EQ(label_of(gui.longitude_label), "Longitude: 11° 31.0000&apos; E");
    EXPECT_EQ(label_of(gui.altitude_label), "Altitude: 545.4");
    EXPECT_EQ(label_of(gui.gps_mode_label), "GPS mode: <span foreground=\"#2a2\" weight=\"bold\">GPS SPS</span>");
    EXPECT_TRUE(gtk_widget_get_sensitive(gui.correct_button));
    EXPECT_EQ(gui.tray_icon_state, 3);
}

// Every GGA quality the decoder passes: named, coloured as the tray icon,
// and the correction offered only where the fix's time is the satellites'.
TEST_F(Pages, GpsModeForEachFixQuality)
{
    build(shipped);
    const GuiState& gui = gui_state();
    struct Mode {
        int quality;
        const char* colour;
        const char* name;
        int tray;
        bool corrects;
    };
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
        app_state().gps_fix.quality = static_cast<std::int8_t>(m.quality);
        gps_info_tick(nullptr);
        EXPECT_EQ(label_of(gui.gps_mode_label), std::string("GPS mode: <span foreground=\"") + m.colour +
                                                    "\" weight=\"bold\">" + m.name + "</span>");
        EXPECT_EQ(gui.tray_icon_state, m.tray) << m.quality;
        EXPECT_EQ(gtk_widget_get_sensitive(gui.correct_button), m.corrects) << m.quality;
        EXPECT_EQ(gtk_widget_get_sensitive(gui.correct_menu_item), m.corrects) << m.quality;
        const std::string tip = gtk_tooltips_data_get(gui.gps_mode_label)->tip_text;
        const bool says_not_corrected = tip.find("not corrected") != std::string::npos;
        EXPECT_EQ(says_not_corrected, m.quality == 7 || m.quality == 8) << m.quality << ": " << tip;
        EXPECT_EQ(tip.find("Possible GPS modes:") == 0, !says_not_corrected) << m.quality << ": " << tip;
    }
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
    const Case cases[] = {
        {"wednesday", 2026, 3, 11, 12, 35, 19, 12 * 3600 + 35 * 60 + 19, "GPS Time: Wed Mar 11 12:35:19 2026"},
        {"past_midnight_after_a_tuesday_rmc", 2026, 3, 10, 0, 0, 0, 86399, "GPS Time: Wed Mar 11 00:00:00 2026"},
        {"leap_day", 2028, 2, 29, 8, 0, 5, 8 * 3600 + 5, "GPS Time: Tue Feb 29 08:00:05 2028"},
        {"no_rmc_yet", 0, 0, 0, 12, 35, 19, 0, "GPS Time: 12:35:19"},
        {"date_ten_minutes_old", 2026, 3, 11, 12, 45, 19, 12 * 3600 + 35 * 60 + 19, "GPS Time: 12:45:19"},
        {"nothing_received", 0, 0, 0, 0, 0, 0, 0, "GPS Time: 00:00:00"},
    };
    for (const Case& c : cases) {
        app_state().gps_fix =
            fix_at(c.hour, c.minute, c.second, 0, {c.year, c.month, c.day}, c.date_second_of_day);
        times_refresh_tick(nullptr);
        EXPECT_EQ(label_of(gui_state().gps_time_label), c.label) << c.what;
    }
}

TEST_F(Pages, UnpluggedReceiverAndFeet)
{
    build(shipped);
    const GuiState& gui = gui_state();
    gps_info_tick(nullptr);
    EXPECT_EQ(label_of(gui.latitude_label), "Latitude: 0° 0.0000&apos; S");
    EXPECT_EQ(label_of(gui.longitude_label), "Longitude: 0° 0.0000&apos; W");
    EXPECT_EQ(label_of(gui.altitude_label), "Altitude: 0.0");
    EXPECT_FALSE(gtk_widget_get_sensitive(gui.correct_button));

    set_fix(-33.853333, -70.333333, 545.4, 1, 8);
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.units_combo), 1);
    gps_info_tick(nullptr);
    EXPECT_EQ(label_of(gui.altitude_label), "Altitude: 1789.3");
    EXPECT_EQ(label_of(gui.latitude_label), "Latitude: 33° 51.2000&apos; S");
    EXPECT_NE(read_file(settings).find("show_feets=\"TRUE\"\r\n"), std::string::npos);
}

TEST_F(Pages, NoSettingsFileMeansStartupCorrectionAndDefaults)
{
    main_window_contents_new();
    const GuiState& gui = gui_state();
    EXPECT_TRUE(app_state().correction_requested);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.auto_update_check)));
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.schedule_combo)), 1);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.units_combo)), 0);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gui.baud_combo)), 2);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.use_cts_radio)));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.show_nmea_check)));

    times_refresh_tick(nullptr);
    EXPECT_EQ(label_of(gui.last_update_label), "Last time update: Never");
    for (int i = 0; i < 10; ++i)
        times_refresh_tick(nullptr);
    EXPECT_EQ(label_of(gui.next_update_label), "Next time update: On Next Startup");
    gtk_button_clicked(GTK_BUTTON(gui.auto_update_check));
    for (int i = 0; i < 10; ++i)
        times_refresh_tick(nullptr);
    EXPECT_EQ(label_of(gui.next_update_label), "Next time update: Never");
    EXPECT_NE(read_file(settings).find("auto_update=\"FALSE\"\r\n"), std::string::npos);
}

TEST_F(Pages, ValuesOutsideTheirTablesAreShownAsNoneAndKept)
{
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
        times_refresh_tick(nullptr);
        EXPECT_EQ(label_of(gui.pps_state_label), c.markup);
    }

    gtk_button_clicked(GTK_BUTTON(gui.pps_refresh_button));
    EXPECT_EQ(app_state().state_1PPS, 2);
    EXPECT_TRUE(app_state().pps_check_requested);
}

TEST_F(Pages, PpsControlsWriteAtOnce)
{
    build(shipped);
    const GuiState& gui = gui_state();
    AppState& app = app_state();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), TRUE);
    EXPECT_TRUE(app.use_pps);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui.pps_box));
    app.state_1PPS = 1;
    app.pps_check_requested = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_dsr_radio), TRUE);
    EXPECT_FALSE(app.use_cts);
    EXPECT_EQ(app.state_1PPS, -1);
    EXPECT_FALSE(app.pps_check_requested);
    EXPECT_EQ(label_of(gui.pps_state_label), "State: Unknown");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), FALSE);
    EXPECT_FALSE(gtk_widget_get_sensitive(gui.pps_box));
    const std::string file = read_file(settings);
    EXPECT_NE(file.find("use_pps=\"FALSE\"\r\n"), std::string::npos);
    EXPECT_NE(file.find("use_cts=\"FALSE\"\r\n"), std::string::npos);
    EXPECT_EQ(file.find("use_cts=\"TRUE\""), std::string::npos);
}

TEST_F(Pages, PreferencesKeepTheAutostartEntryInLine)
{
    build(shipped);
    const GuiState& gui = gui_state();
    const std::string entry = dir.file("autostart/corvanta.desktop");
    EXPECT_NE(access(entry.c_str(), F_OK), 0);  // shipped: auto_run FALSE
    gtk_button_clicked(GTK_BUTTON(gui.auto_run_check));
    const std::string content = read_file(entry);
    EXPECT_NE(content.find("Exec=\""), std::string::npos) << content;
    EXPECT_NE(content.find("gui_tests\"\n"), std::string::npos) << content;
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
    menu_action(GTK_MENU_ITEM(item), const_cast<char*>("gps_info"));
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 0);
    gtk_notebook_set_current_page(notebook, 2);
    menu_action(GTK_MENU_ITEM(item), const_cast<char*>("gps_info"));
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 2);  // the page equals current_page_index
    GtkWidget* plain = gtk_menu_item_new();
    menu_action(GTK_MENU_ITEM(plain), const_cast<char*>("about"));
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 3);
    EXPECT_EQ(gui.current_page_index, 0);
    // The tray's correction, from the Options menu.
    gtk_menu_item_activate(GTK_MENU_ITEM(gui.correct_menu_item));
    EXPECT_TRUE(app_state().correction_requested);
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
    app.ring.display_cursor = (app.ring.write_index - static_cast<int>(sentence.size()) + NmeaRing::size) %
                              NmeaRing::size;
    for (int i = 0; i < 4; ++i)
        debug_view_feed();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui.nmea_text_view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    EXPECT_EQ(std::string(text), sentence);
    g_free(text);

    gui.nmea_view_bytes = debug_view_limit - 10;
    nmea_ring_write(app.ring, reinterpret_cast<const unsigned char*>(sentence.data()), 20);
    debug_view_feed();
    EXPECT_EQ(gtk_text_buffer_get_char_count(buffer), 0);
    EXPECT_EQ(gui.nmea_view_bytes, 0);
}

TEST(Pixtex, PictureAndCaption)
{
    TempDir dir;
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

    GtkWidget* missing = mygtk_pixtex_new_from_file(dir.file("none.png").c_str(), "Help", 16, 16);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(MYGTK_PIXTEX(missing)->image)), GTK_IMAGE_EMPTY);

    GtkWidget* stock = mygtk_pixtex_new_from_stock("gtk-ok", "Close", 16, 16);
    GdkPixbuf* stock_shown = gtk_image_get_pixbuf(GTK_IMAGE(MYGTK_PIXTEX(stock)->image));
    ASSERT_NE(stock_shown, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(stock_shown), 16);
    EXPECT_EQ(MYGTK_PIXTEX(mygtk_pixtex_new_from_stock("no-such-stock", "Plain", 0, 0))->image, nullptr);
}

TEST(About, TranslatorFromTheCatalogHeader)
{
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
    gps_info_tick(nullptr);
    const std::string mode = label_of(gui_state().gps_mode_label);
    EXPECT_EQ(mode.find("GPS mode"), std::string::npos) << mode;
    EXPECT_NE(mode.find("#a2a"), std::string::npos) << mode;

    // Wednesday in Russian, from the locale's date and time format.
    GpsFix& fix = app_state().gps_fix;
    fix.year = 2026;
    fix.month = 3;
    fix.day = 11;
    fix.hour = 12;
    fix.date_second_of_day = 12 * 3600;
    times_refresh_tick(nullptr);
    const std::string time = label_of(gui_state().gps_time_label);
    EXPECT_NE(time.find("Ср"), std::string::npos) << time;
    EXPECT_NE(time.find("2026"), std::string::npos) << time;
    textdomain("messages");
}

struct HintCase {
    const char* what;
    std::vector<bool> toggles;
    const char* written;  // nullptr: the key is not written
};

class HintDialog : public Pages, public ::testing::WithParamInterface<HintCase> {};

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
    g_list_free(stack);
    for (bool on : c->toggles)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), on);
    hint_ok_clicked(nullptr, dialog);
    return FALSE;
}

TEST_P(HintDialog, EveryToggleIsWrittenAndOkCloses)
{
    const HintCase& c = GetParam();
    write_file(settings, "");
    g_timeout_add(200, press_ok_after_toggles, const_cast<HintCase*>(&c));
    hint_dialog_show();  // returns once the dialog is gone
    EXPECT_EQ(gui_state().hint_dialog, nullptr);
    const std::string file = read_file(settings);
    if (c.written == nullptr)
        EXPECT_EQ(file, "");
    else
        EXPECT_EQ(file, std::string("screen_no_show=\"") + c.written + "\"\r\n");
}

INSTANTIATE_TEST_SUITE_P(Toggles, HintDialog,
                         ::testing::Values(HintCase{"untouched", {}, nullptr}, HintCase{"ticked", {true}, "TRUE"},
                                           HintCase{"ticked_then_cleared", {true, false}, "FALSE"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Pages, HintDialogSkippedWhenTheUserSaidNever)
{
    write_file(settings, "screen_no_show=\"TRUE\"\r\n");
    hint_dialog_show();  // would block for good if it showed
    EXPECT_EQ(gui_state().hint_dialog, nullptr);
}

}  // namespace
