// desktop_user: the user at the desktop, as an elevated process reaches
// them: the shell's token and that user's registry hive. What an elevated
// program, installer or uninstaller starts for the user runs with that
// token, never with the administrator's rights it was itself given.
#pragma once

#include "core/unique_handle_win32.h"

#include <windows.h>

#include <string>

// A primary token of the shell's user; empty without a shell, or when the
// shell's process or token cannot be opened.
UniqueHandle desktop_user_token();

// HKEY_CURRENT_USER of the user at the desktop, to be closed by the caller;
// null when the shell cannot be asked.
HKEY desktop_user_hive();

// Whether this process runs with an administrator's full rights.
bool running_elevated();

enum class DesktopStart {
    started,
    failed,
    // Elevated, with no desktop user to start it as: nothing was started.
    no_desktop_user,
};

// Starts command_line in folder (the current one when empty), shown: as this
// process does when it is not elevated, else with the shell's token. started
// gets the process and thread handles, which the caller closes.
DesktopStart start_as_desktop_user(std::wstring command_line, const std::wstring& folder,
                                   PROCESS_INFORMATION& started);

