// time_server_button: "Set up the time server…" beside "Feed the time
// server": runs corvanta --configure-time-server with the right to change
// the system through polkit (pkexec), as the clock is set through it, and
// shows what it says as it goes.
#pragma once

#include <gtk/gtk.h>

#include <string>

// Nothing where the program has no way to run it as administrator.
GtkWidget* time_server_button_new();

// Handler, public for the tests that click the real button.
void time_server_button_clicked(GtkButton*, gpointer);

// What the last run's window shows, and whether it still runs.
std::string time_server_run_text();
bool time_server_running();
