// hint_dialog: at start, tells the user the program lives in the notification area.
#pragma once

#include <gtk/gtk.h>

// Returns when the dialog is closed, or at once when "screen_no_show" is TRUE.
void hint_dialog_show();

// The tray icon entered or left a notification area: the dialog tells how
// to reach the program, by the icon's menu or, without a tray, the window's.
void hint_dialog_tray_changed();

void hint_never_toggled(GtkToggleButton* check, gpointer);
void hint_ok_clicked(GtkButton*, gpointer dialog);
