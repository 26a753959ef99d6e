// times_page: GPS and local time, last and next correction, the fix, and the correction controls.
#pragma once

#include <gtk/gtk.h>

inline constexpr double feet_per_metre = 3.2808;

// Loads auto_update, schedule_value, correct_time_jd_prev and show_feets;
// requests the start-up correction when the schedule says so.
GtkWidget* times_page_new();

// The 100 ms and the 50 ms timer on the GUI thread.
void add_page_timers();
void remove_page_timers();

gboolean times_refresh_tick(gpointer);
gboolean gps_info_tick(gpointer);

// Handlers, public for the tests that drive the real widgets.
void auto_update_clicked(GtkButton* check, gpointer);
void schedule_changed(GtkComboBox* combo, gpointer);
void units_changed(GtkComboBox* combo, gpointer);
void correct_now_clicked(GtkButton*, gpointer);
