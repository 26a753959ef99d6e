// installation: the Installing page, the worker that unpacks the payload,
// the rollback of a cancelled installation and the Finish page's options.
#pragma once

#include <windows.h>

#include <string>

INT_PTR CALLBACK installing_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

// On the worker: the InstallStatus of one installation.
int run_installation();

// Removes what the log of the current installation names.
void rollback_installation();

// Finish clicked: settings, autorun and launch, as the Finish page's boxes say.
void apply_finish_options(HWND finish_page);
