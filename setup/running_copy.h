// running_copy: whether Corvanta runs, as the installer and uninstaller ask it.
#pragma once

// True while a copy of the program holds its mutex, in this session or
// another, at any integrity level, for any user: a mutex this process may
// not open counts as running too.
bool program_running();
