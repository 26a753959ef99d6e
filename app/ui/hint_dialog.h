// hint_dialog: at start, tells the user the program lives in the notification area.
#pragma once

#include <gtk/gtk.h>

// Returns when the dialog is closed, or at once when "screen_no_show" is TRUE.
void hint_dialog_show();

void hint_never_toggled(GtkToggleButton* check, gpointer);
void hint_ok_clicked(GtkButton*, gpointer dialog);
