// general_options_page: start with the session, start in the tray, keep the window on top.
#pragma once

#include <gtk/gtk.h>

// Loads auto_run, turn_to_tray and above_all and brings the autorun entry in line.
GtkWidget* general_options_page_new();

void auto_run_clicked(GtkButton* check, gpointer);
void turn_to_tray_clicked(GtkButton* check, gpointer);
void above_all_clicked(GtkButton* check, gpointer);
