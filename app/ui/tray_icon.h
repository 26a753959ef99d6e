// tray_icon: the notification-area icon with the receiver state, its menu and its requests.
#pragma once

#include <string>

// State 1: no receiver data (red dot), 2: no fix (violet), 3: a fix (green).
int tray_icon_add();
int tray_icon_remove();
int tray_icon_set_state(int state);

// The icon's tooltip: "Corvanta", below it the PC clock's offset from
// GPS time, as the GPS info page shows it, or that the receiver is away,
// and why the clock was not set when the last try failed.
std::string tray_tooltip_text();
// Sets the tooltip when its text changed.
void tray_tooltip_update();
// The platform's part: the text (UTF-8) on the icon now.
void tray_icon_set_tooltip(const char* text);

// Serves the tray's requests on the GUI thread, woken by them. True when
// the window was destroyed (Quit): nothing is left to serve.
bool tray_requests_service();

// The icon's state and tooltip from the receiver's state now, each set only
// when it changed.
void tray_state_refresh();

// The tray menu, top to bottom; a null text is a separator. The command is
// the item's id.
// tray_show is the indicator's first item, in place of a double click.
enum TrayCommand { tray_settings, tray_correct, tray_help, tray_about, tray_quit, tray_show };
struct TrayMenuItem {
    const char* text;
    TrayCommand command;
};
inline constexpr TrayMenuItem tray_menu[] = {
    {"Settings", tray_settings}, {"Correct PC Clock Now", tray_correct}, {"Help", tray_help},
    {"About program", tray_about}, {nullptr, tray_quit},                  {"Quit", tray_quit},
};

// Whether the icon sits in a notification area now. Without one, the window
// is the only way back to the program.
bool tray_icon_embedded();

// Whether the menu item may be chosen now: a correction only with a fix that sets the clock.
bool tray_command_enabled(TrayCommand command);

// A menu choice, turned into a request that wakes the GUI thread; other ids
// are ignored. Any thread.
void tray_command(int command);
