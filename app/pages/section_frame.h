// section_frame: the titled frame every section of the pages sits in, and their tooltips.
#pragma once

#include <gtk/gtk.h>

// title is translated here. box receives the frame's inner vertical box.
GtkWidget* make_section_frame(const char* title, GtkWidget** box);

// The tooltip text, translated here, on the one tooltips object of all pages.
void set_page_tooltip(GtkWidget* widget, const char* text);
