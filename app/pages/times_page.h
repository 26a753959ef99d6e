// times_page: GPS and local time, last and next correction, the fix, and the correction controls.
#pragma once

#include "clock/precision.h"
#include "clock/system_clock.h"
#include "core/app_state.h"

#include <gtk/gtk.h>

#include <string>

inline constexpr double feet_per_metre = 3.2808;

// Loads auto_update, schedule_value, correct_time_jd_prev, show_feets and leave_clock_within_ms;
// requests the start-up correction when the schedule says so.
GtkWidget* times_page_new();

// The page's labels from the state now; each set only when its text changed.
// The times, the last and the next correction:
void times_page_refresh();
// The fix, the mode, the live offset, and what a fix enables:
void gps_info_refresh();

// Handlers, public for the tests that drive the real widgets.
void auto_update_clicked(GtkButton* check, gpointer);
void schedule_changed(GtkComboBox* combo, gpointer);
void units_changed(GtkComboBox* combo, gpointer);
void correct_now_clicked(GtkButton*, gpointer);
void leave_clock_within_changed(GtkSpinButton* spin, gpointer);

// The live offset as the page and the tray show it: "+0.213 s" or
// "+0.042 ms" (under 10 ms), translated, and its colour by size (none while
// the offset is unknown).
struct OffsetShown {
    std::string text;
    const char* colour;
};
OffsetShown live_offset_shown(const LiveOffset& offset);

// "Receiver disconnected: waiting for COM3", translated, while the reader
// waits for its receiver to come back; empty while it is there.
std::string receiver_away_text();

// "PC clock: ..." on the page from live_offset(); the markup is set only when it changed.
void offset_label_update();

// Why the clock was not set and what to do about it, translated, for the
// page's status line; the short form for the tray's tooltip. Empty for none.
std::string clock_failure_text(ClockFailure failure);
const char* clock_failure_tip(ClockFailure failure);
