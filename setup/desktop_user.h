// desktop_user: the user at the desktop, as an elevated installer or
// uninstaller reaches them: the shell's token and that user's registry hive.
#pragma once

#include "win_handles.h"

#include <windows.h>

// A primary token of the shell's user; empty without a shell.
UniqueHandle desktop_user_token();

// HKEY_CURRENT_USER of the user at the desktop, to be closed by the caller;
// null when the shell cannot be asked.
HKEY desktop_user_hive();

// Whether this process runs with an administrator's full rights.
bool running_elevated();
