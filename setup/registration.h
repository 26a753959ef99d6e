// registration: shortcuts, the Uninstall and App Paths keys, the autorun
// value, and the program's first start for the user at the desktop.
#pragma once

#include <windows.h>

#include <string>

// Desktop and Start Menu shortcuts as the Start Menu page says, each logged.
// 0, or -10 (no desktop folder), -11 (no programs folder), -12 (Start Menu
// folder not made, or its name has a level "." or "..").
int create_shortcuts(const std::string& destination);

// The Uninstall and App Paths entries: ERROR_SUCCESS or the first error.
LONG register_program(const std::string& destination);

// The Run value "Corvanta" naming program_path, written for the user at the
// desktop: the one who started setup, not an administrator whose password
// elevated it.
bool write_autorun(const std::string& program_path);

// Starts the program as the user at the desktop, never with this elevated
// process's rights. False when it cannot be started so.
bool start_program_for_user(const std::string& program_path);
