// clock_service_setup: Corvanta Time Service and its group Corvanta Time
// Setters, made by setup and taken away by the uninstaller.
#pragma once

#include <windows.h>

#include <string>

// Makes the group with the user at the desktop in it, then installs the
// service to run program (its own account LocalService, started
// automatically after the boot's rush, restarted when it fails) and starts
// it. ERROR_SUCCESS or the error that stopped it.
DWORD install_clock_service(const std::string& program);

// Makes %ProgramData%\Corvanta, or takes over one that is there, for
// administrators, SYSTEM and the service alone to change, with the shipped
// settings in it unless there are some: the service runs the receiver only
// from settings no other user can write. ERROR_SUCCESS or the error.
DWORD secure_shared_settings(const std::string& shipped_settings);

// Stops the service, when there is one, and waits until its process has
// ended and let go of the program's file.
void stop_clock_service();

// Stops and deletes the service, then the group. False when the service stays.
bool remove_clock_service();
