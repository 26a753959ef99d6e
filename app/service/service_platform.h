// service_platform: what the headless service needs of the system.
#pragma once

#include <string>
#include <vector>

// Calls stop (from the main loop's thread or another) when the service is
// asked to end: SIGTERM or SIGINT, a console's Ctrl+C or close.
void service_stop_on_request(void (*stop)());

// Folders where a running service keeps its status file, the one to use
// first; --status looks in each in turn (the system service's last).
std::vector<std::string> service_runtime_folders();

// Makes the folder (and its parents) readable by all, writable by the owner.
bool service_make_folder(const std::string& folder);

long service_own_pid();
bool service_process_alive(long pid);
