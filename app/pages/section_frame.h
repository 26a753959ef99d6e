// section_frame: the titled frame every section of the pages sits in.
#pragma once

#include <gtk/gtk.h>

// title is translated here. box receives the frame's inner vertical box.
GtkWidget* make_section_frame(const char* title, GtkWidget** box);
