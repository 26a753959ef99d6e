// debug_view: the raw received bytes, shown as they come, in small type.
#pragma once

#include <gtk/gtk.h>

inline constexpr int debug_view_limit = 65536;

// The text view and its "small_text" tag; kept in gui_state().nmea_text_view.
GtkWidget* debug_view_new();
void debug_view_append(const char* text, const char* tag);
void debug_view_scroll_to_end();
void debug_view_clear();

// The bytes new to the display cursor, as they came.
void debug_view_feed();
