// times_page: GPS and local time, last and next correction, the fix, and the correction controls.
#pragma once

#include "clock/precision.h"
#include "pages/status_texts.h"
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

// "PC clock: ..." on the page from live_offset(); the markup is set only when it changed.
void offset_label_update();
