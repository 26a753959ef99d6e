// main_window: the window's content: menus, the notebook of pages, Help and Close.
#pragma once

#include <gtk/gtk.h>

GtkWidget* main_window_contents_new();
// Hides the window when the tray icon can bring it back, else iconifies it.
void main_window_close();
// Start-up with turn_to_tray: hidden, unless no tray has taken the icon in
// a moment later.
void main_window_start_in_tray();
// The tray icon entered or left a notification area: a window hidden
// without a tray comes back iconified, one iconified for want of a tray
// goes into it.
void main_window_tray_changed();
gboolean main_window_delete(GtkWidget* window, GdkEvent* event, gpointer);
void close_clicked(GtkButton*, gpointer);
void help_clicked(GtkButton*, gpointer);
