// registration: shortcuts, the Uninstall and App Paths keys, the autorun value.
#pragma once

#include <string>

// Desktop and Start Menu shortcuts as the Start Menu page says, each logged.
// 0, or -10 (no desktop folder), -11 (no programs folder), -12 (Start Menu
// folder not made, or its name has a level "." or "..").
int create_shortcuts(const std::string& destination);

// The Uninstall and App Paths entries. False when a key cannot be made.
bool register_program(const std::string& destination);

// The current user's Run value "Corvanta" naming program_path.
bool write_autorun(const std::string& program_path);
