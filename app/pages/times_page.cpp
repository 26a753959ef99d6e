// times_page: built once; the heartbeat keeps it current.
#include "pages/times_page.h"

#include "clock/day_number.h"
#include "clock/precision.h"
#include "clock/scheduler.h"
#include "core/utc_time.h"
#include "core/app_state.h"
#include "core/printed.h"
#include "core/settings.h"
#include "core/gps_fix.h"
#include "gps/nmea.h"
#include "pages/gps_config_page.h"
#include "pages/pixtex.h"
#include "pages/section_frame.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/tray_icon.h"

#include <libintl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace {

GtkWidget* caption_label(const char* text)
{
    // The caption is translated here; the refresh functions later replace the whole text with
    // "Caption: value".
    GtkWidget* label = gtk_label_new(gettext(text));
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    return label;
}


// The status line under the last correction, set and shown only when it changes.
void clock_status_update(ClockFailure failure, std::int32_t implausible_date)
{
    GtkWidget* label = gui_state().clock_status_label;
    std::string text = clock_failure_text(failure);
    // An implausible receiver date, packed as decimal yyyymmdd, replaces the failure text:
    // dividing by 10000 gives the year, by 100 then modulo 100 the month, and modulo 100 the day.
    if (implausible_date != 0)
        text = printed(gettext("Receiver date %04d-%02d-%02d is not plausible: the clock is not set from it"),
                       implausible_date / 10000, implausible_date / 100 % 100, implausible_date % 100);
    // Empty text gives empty markup, so the comparison below also notices a failure that has
    // cleared and hides the line.
    gchar* markup = text.empty() ? g_strdup("")
                                 : g_markup_printf_escaped("<span foreground=\"#e00\">%s</span>", text.c_str());
    // gtk_label_get_label returns the markup source, so markup is compared with markup.
    if (std::strcmp(gtk_label_get_label(GTK_LABEL(label)), markup) != 0) {
        gtk_label_set_markup(GTK_LABEL(label), markup);
        if (text.empty())
            gtk_widget_hide(label);
        else
            gtk_widget_show(label);
    }
    g_free(markup);
}

// Setting a label's text lays the window out again even when the text is
// the same: set only what changed.
void set_markup_if_changed(GtkWidget* label, const char* markup)
{
    if (std::strcmp(gtk_label_get_label(GTK_LABEL(label)), markup) != 0)
        gtk_label_set_markup(GTK_LABEL(label), markup);
}

// The plain-text twin of set_markup_if_changed, for labels set without markup.
void set_text_if_changed(GtkWidget* label, const char* text)
{
    if (std::strcmp(gtk_label_get_label(GTK_LABEL(label)), text) != 0)
        gtk_label_set_text(GTK_LABEL(label), text);
}

// "Caption: value" as markup; value is already UTF-8 text.
void show_value(GtkWidget* label, const char* caption, const std::string& value)
{
    // Both the caption and the value are escaped, so a locale's date text holding & or < cannot
    // break the markup.
    gchar* markup = g_markup_printf_escaped("%s: %s", gettext(caption), value.c_str());
    set_markup_if_changed(label, markup);
    g_free(markup);
}

// strftime in the locale's encoding, as UTF-8; empty when it cannot be converted.
std::string locale_text(const std::tm& tm, const char* format)
{
    char buffer[120] = "";
    std::strftime(buffer, sizeof buffer, format, &tm);
    // strftime writes in the locale's encoding; glib converts that to UTF-8, and a failed
    // conversion gives null, which becomes the empty text.
    gchar* utf8 = g_locale_to_utf8(buffer, -1, nullptr, nullptr, nullptr);
    std::string text = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    return text;
}

// Only the time of day until the fix's own second has a date: a date of
// another second, or none, would name the wrong day.
std::string gps_time_text(const GpsFix& fix)
{
    // The tm is zeroed, so the fields %X does not use stay 0.
    std::tm tm{};
    tm.tm_hour = fix.hour;
    tm.tm_min = fix.minute;
    tm.tm_sec = fix.second;
    const std::optional<CivilDate> date = gps_fix_date(fix);
    if (!date)
        return locale_text(tm, "%X");
    // With a date, the weekday and day of the year are filled as well, since %c may print them.
    tm.tm_mday = date->day;
    tm.tm_mon = date->month - 1;
    tm.tm_year = date->year - 1900;
    tm.tm_wday = civil_weekday(*date);
    // The day of the year counts from 0, as tm requires: it is the number of days since the first
    // of January of the same year, so 0 for that day and 31 for the first of February.
    tm.tm_yday = static_cast<int>(days_from_civil(*date) - days_from_civil({date->year, 1, 1}));
    return locale_text(tm, "%c");
}

struct FixMode {
    const char* colour;
    std::string name;
};

std::string printed_mode(const char* format, const std::string& a, const std::string& b = {})
{
    // Both strings are always passed, whether the format uses one %s or two; printf ignores an
    // unused trailing argument.
    gchar* text = g_strdup_printf(format, a.c_str(), b.c_str());
    std::string copy = text;
    g_free(text);
    return copy;
}

// The satellite systems the receiver's talkers named, "GPS+GLONASS"; the
// combined talker alone names none of them.
std::string systems_text(unsigned systems)
{
    std::string text;
    // The loop walks single bits from gnss_gps up to, but not including, gnss_combined, and joins
    // the name of each set bit with "+".
    for (unsigned bit = gnss_gps; bit < gnss_combined; bit <<= 1) {
        if ((systems & bit) == 0)
            continue;
        // A set bit that matches none of the five named systems takes the last name.
        const char* name = bit == gnss_gps       ? gettext("GPS")
                           : bit == gnss_glonass ? gettext("GLONASS")
                           : bit == gnss_galileo ? gettext("Galileo")
                           : bit == gnss_beidou  ? gettext("BeiDou")
                           : bit == gnss_qzss    ? gettext("QZSS")
                                                 : gettext("NavIC");
        text += (text.empty() ? "" : "+") + std::string(name);
    }
    if (text.empty() && (systems & gnss_combined) != 0)
        text = gettext("GNSS");
    return text;
}

// GGA fix qualities; the colours match the tray icon's. With systems other
// than GPS alone, the mode names them.
FixMode fix_mode(int quality, unsigned systems)
{
    const char* green = "#2a2";
    // Counts as GPS alone when GPS is the only single-system bit (combined may be set too) or when
    // nothing is known: GPS plus combined is alone, GPS plus GLONASS is not.
    const bool gps_alone = (systems & ~gnss_combined) == gnss_gps || systems == 0;
    const std::string named = systems_text(systems);
    switch (quality) {
    // Qualities 0 to 3 are answered here: 0 in red, 1 to 3 in green, named by their systems when
    // not GPS alone.
    case 0: return {"red", gettext("No GPS Signal")};
    case 1: return {green, gps_alone ? gettext("GPS SPS") : printed_mode(gettext("%s SPS"), named)};
    case 2:
        return {green, gps_alone ? gettext("Differential GPS, SPS") : printed_mode(gettext("Differential %s, SPS"), named)};
    case 3: return {green, gps_alone ? gettext("GPS PPS") : printed_mode(gettext("%s PPS"), named)};
    default: break;
    }
    // Negative qualities get a colour of their own and the "Fix not available" text.
    if (quality < 0)
        return {"#a2a", gettext("Fix not available")};
    std::string name;
    switch (quality) {
    case 4: name = gettext("RTK fixed"); break;
    case 5: name = gettext("RTK float"); break;
    case 6: name = gettext("Estimated (dead reckoning)"); break;
    case 7: name = gettext("Manual input"); break;
    case 8: name = gettext("Simulation"); break;
    default: {
        // Any quality above 8 is shown by its number, for example 9 gives "Other fix (quality 9)".
        gchar* other = g_strdup_printf(gettext("Other fix (quality %d)"), quality);
        name = other;
        g_free(other);
        break;
    }
    }
    // With other systems they follow the name in brackets, for example "RTK fixed (GPS+GLONASS)".
    if (!gps_alone)
        name = printed_mode(gettext("%s (%s)"), name, named);
    return {green, name};
}

std::string gps_modes_tip()
{
    // The tip lists the mode names one per line under the heading, each indented by a space.
    std::string tip = gettext("Possible GPS modes:");
    for (const char* mode : {gettext("No GPS Signal"), gettext("Fix not available"), gettext("Differential GPS"),
                             gettext("SPS (Standard Positioning Service)"),
                             gettext("PPS (Precise Positioning Service)"), gettext("RTK fixed"), gettext("RTK float"),
                             gettext("Estimated (dead reckoning)"), gettext("Manual input"), gettext("Simulation")})
        tip = tip + "\n " + mode;
    return tip;
}

// The mode label's tooltip: the list of modes, or why this fix never sets
// the clock. Set only when that choice changes, not at every tick.
void set_mode_tip(bool warn)
{
    GuiState& gui = gui_state();
    // Records which tip is set, so gps_info_refresh calls this only when the choice flips.
    gui.gps_mode_tip_warns = warn;
    const std::string tip = warn ? gettext("In this mode the receiver's time does not come from the "
                                           "satellites: the PC clock is not corrected from it.")
                                 : gps_modes_tip();
    gtk_tooltips_set_tip(gui.app_tooltips, gui.gps_mode_label, tip.c_str(), nullptr);
}

std::string moment_text(DayNumber moment, bool next)
{
    // -1 reads "Never", and for the next update 0 reads "On Next Startup"; any other value is
    // formatted as date and time, or is empty when formatting gives nothing.
    if (moment == -1.0)
        return gettext("Never");
    if (next && moment == 0.0)
        return gettext("On Next Startup");
    return format_day_number_datetime(moment).value_or("");
}

std::string coordinate_text(double value, const char* positive, const char* negative)
{
    // Degrees and decimal minutes: 12.5 gives "12° 30.0000' N"; 0 takes the negative letter,
    // because only values above 0 count as positive.
    const double magnitude = std::fabs(value);
    const int degrees = static_cast<int>(magnitude);
    gchar* text = g_strdup_printf("%d° %.4f' %s", degrees, (magnitude - degrees) * 60, value > 0 ? positive : negative);
    std::string copy(text);
    g_free(text);
    return copy;
}

}  // namespace

GtkWidget* times_page_new()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    // The schedule settings are loaded before the copies of auto_update, schedule_value,
    // show_feets and leave_clock_within_ms below are taken.
    app_state_load_schedule_settings(app);
    // Both refreshers join the heartbeat here, before their labels exist; each of them returns
    // early until the labels are built.
    heartbeat_add_refresh(times_page_refresh);
    heartbeat_add_refresh(gps_info_refresh);
    const bool auto_update = app.auto_update;
    const int schedule = app.schedule_value;
    const bool feet = app.show_feets;
    const int leave_within = app.leave_clock_within_ms;

    // Declared as one row by two columns; attaching the info frame at row 1 grows the table to two
    // rows, with that frame spanning both columns.
    GtkWidget* page = gtk_table_new(1, 2, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(page), 4);
    const auto wide = GtkAttachOptions(GTK_EXPAND | GTK_FILL);
    GtkWidget* times_box;
    GtkWidget* update_box;
    GtkWidget* info_box;
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Times", &times_box), 0, 1, 0, 1, wide, wide, 2, 2);
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Update Time", &update_box), 1, 2, 0, 1, wide, wide, 2, 2);
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Additional info", &info_box), 0, 2, 1, 2, wide, wide, 2, 2);

    gui.gps_time_label = caption_label("GPS Time");
    gui.local_time_label = caption_label("Local Time");
    gtk_box_pack_start(GTK_BOX(times_box), gui.gps_time_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(times_box), gui.local_time_label, FALSE, FALSE, 0);
    gui.offset_label = gtk_label_new(nullptr);
    gtk_misc_set_alignment(GTK_MISC(gui.offset_label), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(times_box), gui.offset_label, FALSE, FALSE, 0);
    // Fills the offset label at once instead of waiting for the first tick.
    offset_label_update();

    gui.auto_update_check = gtk_check_button_new_with_label(gettext("Automatically synchronize with the GPS receiver"));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.auto_update_check), auto_update);
    gtk_box_pack_start(GTK_BOX(update_box), gui.auto_update_check, FALSE, FALSE, 0);
    gui.correct_button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(gui.correct_button),
                      mygtk_pixtex_new_from_file("./pictures/update.png", gettext("Correct PC Clock Now!"), 24, 24));
    GtkWidget* button_align = gtk_alignment_new(0.0f, 0.1f, 0.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(button_align), gui.correct_button);
    gtk_box_pack_start(GTK_BOX(update_box), button_align, FALSE, FALSE, 0);
    GtkWidget* schedule_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(update_box), schedule_row, FALSE, FALSE, 4);
    GtkWidget* schedule_label = gtk_label_new(gettext("Schedule Correction:"));
    gtk_box_pack_start(GTK_BOX(schedule_row), schedule_label, FALSE, FALSE, 4);
    gui.schedule_combo = gtk_combo_box_new_text();
    for (const ScheduleChoice& choice : schedule_interval_table)
        gtk_combo_box_append_text(GTK_COMBO_BOX(gui.schedule_combo), gettext(choice.text));
    gtk_box_pack_start(GTK_BOX(schedule_row), gui.schedule_combo, FALSE, FALSE, 2);
    GtkWidget* leave_row = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(update_box), leave_row, FALSE, FALSE, 0);
    GtkWidget* leave_label = gtk_label_new(gettext("Leave the clock alone while within"));
    gtk_box_pack_start(GTK_BOX(leave_row), leave_label, FALSE, FALSE, 4);
    // The spin takes whole milliseconds from 0 to leave_clock_within_max_ms; zero digits hides any
    // decimals.
    gui.leave_clock_spin = gtk_spin_button_new_with_range(0, leave_clock_within_max_ms, 1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(gui.leave_clock_spin), 0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui.leave_clock_spin), leave_within);
    gtk_box_pack_start(GTK_BOX(leave_row), gui.leave_clock_spin, FALSE, FALSE, 0);
    GtkWidget* leave_unit = gtk_label_new(gettext("ms"));
    gtk_box_pack_start(GTK_BOX(leave_row), leave_unit, FALSE, FALSE, 0);
    gui.last_update_label = caption_label("Last time update");
    gui.next_update_label = caption_label("Next time update");
    gui.feeding_label = gtk_label_new(gettext("The time server sets the clock from the receiver: Corvanta does "
                                              "not set it itself while it feeds the server."));
    gtk_label_set_line_wrap(GTK_LABEL(gui.feeding_label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(gui.feeding_label), 0.0f, 0.5f);
    // no_show_all keeps the feeding note hidden through show_all; gps_info_refresh shows it only
    // while the time server is fed.
    gtk_widget_set_no_show_all(gui.feeding_label, TRUE);
    gtk_box_pack_start(GTK_BOX(update_box), gui.feeding_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(update_box), gui.last_update_label, FALSE, FALSE, 0);
    gui.clock_status_label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(gui.clock_status_label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(gui.clock_status_label), 0.0f, 0.5f);
    // Shown only while a set has failed, whatever show_all does to the page.
    gtk_widget_set_no_show_all(gui.clock_status_label, TRUE);
    gtk_box_pack_start(GTK_BOX(update_box), gui.clock_status_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(update_box), gui.next_update_label, FALSE, FALSE, 0);

    // Selecting the saved schedule here calls no handler, because the signals are connected
    // further down.
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.schedule_combo), schedule);
    // With the startup schedule chosen and automatic updates on, a correction is asked for while
    // the page is built.
    if (schedule == schedule_on_startup_index && auto_update)
        request_scheduled_correction();
    // If the saved index selected nothing, the first entry is chosen and schedule_value is set to
    // match it.
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(gui.schedule_combo)) < 0) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(gui.schedule_combo), 0);
        app.schedule_value = 0;
    }

    gui.satellites_label = caption_label("Used satellites");
    gui.gps_mode_label = caption_label("GPS mode");
    gui.latitude_label = caption_label("Latitude");
    gui.longitude_label = caption_label("Longitude");
    gui.altitude_label = caption_label("Altitude");
    // Altitude is not in this list: it gets its own row, beside the units combo.
    for (GtkWidget* label : {gui.satellites_label, gui.gps_mode_label, gui.latitude_label, gui.longitude_label})
        gtk_box_pack_start(GTK_BOX(info_box), label, FALSE, FALSE, 0);
    GtkWidget* altitude_row = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(info_box), altitude_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(altitude_row), gui.altitude_label, FALSE, FALSE, 0);
    gui.units_combo = gtk_combo_box_new_text();
    gtk_combo_box_append_text(GTK_COMBO_BOX(gui.units_combo), gettext("meters"));
    gtk_combo_box_append_text(GTK_COMBO_BOX(gui.units_combo), gettext("feets"));
    // Index 1 is feet and 0 is metres; units_changed reads the same order.
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.units_combo), feet ? 1 : 0);
    gtk_box_pack_start(GTK_BOX(altitude_row), gui.units_combo, FALSE, FALSE, 0);

    g_signal_connect(gui.auto_update_check, "clicked", G_CALLBACK(auto_update_clicked), nullptr);
    g_signal_connect(gui.correct_button, "clicked", G_CALLBACK(correct_now_clicked), nullptr);
    g_signal_connect(gui.schedule_combo, "changed", G_CALLBACK(schedule_changed), nullptr);
    g_signal_connect(gui.units_combo, "changed", G_CALLBACK(units_changed), nullptr);
    g_signal_connect(gui.leave_clock_spin, "value-changed", G_CALLBACK(leave_clock_within_changed), nullptr);

    set_page_tooltip(gui.gps_time_label, "The GPS time is expressed in Coordinated Universal Time (UTC).");
    set_mode_tip(false);
    set_page_tooltip(gui.satellites_label, "the number of the fixed satellites");
    set_page_tooltip(gui.latitude_label, "Latitude of your position");
    set_page_tooltip(gui.longitude_label, "Longitude of your position");
    set_page_tooltip(gui.altitude_label, "Altitude, Meters or Feets, above mean sea level");
    set_page_tooltip(gui.auto_update_check, "Check it to set the PC clock periodically.");
    set_page_tooltip(gui.correct_button, "Click here to set the PC clock right now.This button is disabled if the number "
                                    "of the fixed satellites is less than 3.");
    const char* schedule_tip = "You can choose periodic interval for automatical synchronization which vary from 1 "
                               "minute to 1 month.";
    set_page_tooltip(schedule_label, schedule_tip);
    set_page_tooltip(gui.schedule_combo, schedule_tip);
    const char* leave_tip = "Scheduled corrections skip the step when the PC clock is already this close to GPS "
                            "time; 0 always corrects.";
    set_page_tooltip(leave_label, leave_tip);
    set_page_tooltip(gui.leave_clock_spin, leave_tip);
    set_page_tooltip(leave_unit, leave_tip);
    set_page_tooltip(gui.offset_label, "The PC clock minus GPS time, measured once a second while the receiver has a "
                                       "fix and 1PPS or a known receiver delay.");
    set_page_tooltip(gui.last_update_label, "Date and Time of the previous clock correction");
    set_page_tooltip(gui.next_update_label, "Predictive time of the next update");
    return page;
}

void times_page_refresh()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    // There is nothing to do until the page's labels exist.
    if (gui.local_time_label == nullptr)
        return;
    // The precise clock: time() may still give the second before the one
    // the heartbeat woke for.
    const auto now = static_cast<std::time_t>(system_clock_now_100ns() / 10000000 - 11644473600LL);
    std::tm local{};
    localtime_r(&now, &local);
    show_value(gui.local_time_label, "Local Time", locale_text(local, "%c"));

    show_value(gui.gps_time_label, "GPS Time", gps_time_text(gps_fix_snapshot(app.gps_fix)));

    show_value(gui.last_update_label, "Last time update", moment_text(app.correct_time_jd, false));
    clock_status_update(app.clock_failure, app.implausible_date);
    std::string next = moment_text(app.next_update_jd, true);
    // A refused correction stays pending: its next try is the next update.
    if (app.clock_failure != ClockFailure::none && app.correction_requested) {
        // The wait left on the monotonic clock, never below 0, is rounded up to whole seconds and
        // added to now: 1.2 s left gives now + 2.
        const std::int64_t wait_us = std::max<std::int64_t>(0, app.clock_retry_after_us - g_get_monotonic_time());
        const std::time_t retry = now + static_cast<std::time_t>((wait_us + 999999) / 1000000);
        std::tm at{};
        localtime_r(&retry, &at);
        next = printed(gettext("retrying at %s"), locale_text(at, "%H:%M").c_str());
    }
    show_value(gui.next_update_label, "Next time update", next);
}

void gps_info_refresh()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    if (gui.satellites_label == nullptr)
        return;
    // One snapshot, so every label of this tick describes the same fix.
    const GpsFix fix = gps_fix_snapshot(app.gps_fix);

    // The satellite count is set as plain text, so a translation holding markup characters cannot
    // break it.
    gchar* text = g_strdup_printf("%s: %d", gettext("Used satellites"), fix.satellites);
    set_text_if_changed(gui.satellites_label, text);
    g_free(text);

    const std::string away = receiver_away_text();
    // While the reader waits for its receiver, the away text in red replaces the fix mode.
    FixMode mode = away.empty() ? fix_mode(fix.quality, app.gnss_systems) : FixMode{"red", away};
    // RMC tells less than GGA: the user sees where the fix came from.
    const auto from = static_cast<FixFrom>(fix.fix_from);
    // The RMC note is added only for an actual fix with the receiver present; quality 0 stays
    // plain.
    if (away.empty() && fix.quality != 0 && (from == FixFrom::rmc_mode || from == FixFrom::rmc_status))
        mode.name = printed_mode(gettext("%s (from RMC)"), mode.name);
    gchar* markup = g_markup_printf_escaped("%s: <span foreground=\"%s\" weight=\"bold\">%s</span>",
                                            gettext("GPS mode"), mode.colour, mode.name.c_str());
    set_markup_if_changed(gui.gps_mode_label, markup);
    g_free(markup);
    // A fix whose time is not the satellites' is shown as a fix but never sets the clock.
    const bool sets_clock = gps_fix_quality_sets_clock(fix.quality);
    // Only positive qualities that gps_fix_quality_sets_clock rejects switch the tip to its
    // warning; quality 0 and below never warn.
    const bool not_satellite_time = fix.quality > 0 && !sets_clock;
    if (not_satellite_time != gui.gps_mode_tip_warns)
        set_mode_tip(not_satellite_time);

    show_value(gui.latitude_label, "Latitude", coordinate_text(fix.latitude, "N", "S"));
    show_value(gui.longitude_label, "Longitude", coordinate_text(fix.longitude, "E", "W"));
    // The altitude is kept in metres and converted only for display when feet are chosen.
    text = g_strdup_printf("%s: %.1f", gettext("Altitude"), fix.altitude * (app.show_feets ? feet_per_metre : 1.0));
    set_text_if_changed(gui.altitude_label, text);
    g_free(text);

    offset_label_update();
    const bool feeding = app.feed_time_server;
    // Correcting now needs a quality that sets the clock and no feeding of the time server; the
    // tray's menu item follows the same rule when it exists.
    gtk_widget_set_sensitive(gui.correct_button, sets_clock && !feeding);
    if (gui.correct_menu_item != nullptr)
        gtk_widget_set_sensitive(gui.correct_menu_item, sets_clock && !feeding);
    // feeding_shown holds the last state applied, so sensitivity and the note change only when
    // feeding flips.
    if (static_cast<int>(feeding) != gui.feeding_shown) {
        gui.feeding_shown = feeding;
        for (GtkWidget* control : {gui.auto_update_check, gui.schedule_combo, gui.leave_clock_spin})
            gtk_widget_set_sensitive(control, !feeding);
        if (feeding)
            gtk_widget_show(gui.feeding_label);
        else
            gtk_widget_hide(gui.feeding_label);
    }
}

void auto_update_clicked(GtkButton* check, gpointer)
{
    // The heartbeat is told only after the new setting is stored, so it works from the new value.
    schedule_set_auto_update(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
    heartbeat_schedule_changed();
}

void schedule_changed(GtkComboBox* combo, gpointer)
{
    // The index follows schedule_interval_table's order and is stored before the heartbeat is
    // told.
    schedule_set_value(gtk_combo_box_get_active(combo));
    heartbeat_schedule_changed();
}

void units_changed(GtkComboBox* combo, gpointer)
{
    const int index = gtk_combo_box_get_active(combo);
    // Stored in both state and settings, then the info is redrawn at once, so the altitude
    // switches units without waiting for the tick.
    app_state().show_feets = index != 0;
    settings_set_bool("show_feets", index != 0);
    gps_info_refresh();
}

void correct_now_clicked(GtkButton*, gpointer)
{
    // This only asks for a correction; the button is insensitive unless the fix quality can set
    // the clock and the time server is not fed.
    request_correction();
}

void leave_clock_within_changed(GtkSpinButton* spin, gpointer)
{
    // The spin's range, 0 to leave_clock_within_max_ms, bounds the value; 0 means scheduled
    // corrections always step the clock.
    const int ms = gtk_spin_button_get_value_as_int(spin);
    app_state().leave_clock_within_ms = ms;
    settings_set_int("leave_clock_within_ms", ms);
}

void offset_label_update()
{
    GuiState& gui = gui_state();
    if (gui.offset_label == nullptr)
        return;
    const OffsetShown shown = live_offset_shown(live_offset());
    // A null colour, which an unknown offset gives, leaves the text without a colour span.
    gchar* markup = shown.colour == nullptr
                        ? g_markup_printf_escaped("%s: %s", gettext("PC clock"), shown.text.c_str())
                        : g_markup_printf_escaped("%s: <span foreground=\"%s\">%s</span>", gettext("PC clock"),
                                                  shown.colour, shown.text.c_str());
    // The markup last set is kept in the gui state and compared with the new one, so an unchanged
    // label is not set again.
    if (gui.offset_markup != markup) {
        gui.offset_markup = markup;
        gtk_label_set_markup(GTK_LABEL(gui.offset_label), markup);
    }
    g_free(markup);
}
