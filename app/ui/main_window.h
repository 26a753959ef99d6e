// main_window: the window's content: menus, the notebook of pages, Help and Close.
#pragma once

#include <gtk/gtk.h>

GtkWidget* main_window_contents_new();
gboolean main_window_delete(GtkWidget* window, GdkEvent* event, gpointer);
void close_clicked(GtkButton*, gpointer);
void help_clicked(GtkButton*, gpointer);
