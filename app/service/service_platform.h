// service_platform: what the headless service needs of the system.
#pragma once

#include <string>
#include <vector>

// Calls stop (from the main loop's thread or another) when the service is
// asked to end: SIGTERM or SIGINT, a console's Ctrl+C or close.
void service_stop_on_request(void (*stop)());

// Folders where a running service keeps its status file, the one to use
// first; --status looks in each in turn (the system service's last). A
// user's runtime folder counts only when it is this user's own.
std::vector<std::string> service_runtime_folders();

// Makes the folder (and its parents) readable by all, writable by the
// owner, and checks that it is a folder of this user's that nobody else
// may add to: empty, or what is wrong.
std::string service_make_folder(const std::string& folder);

// Replaces the status file in such a folder, readable by all; links are
// replaced, never followed.
bool service_write_status(const std::string& folder, const std::string& text);

// The status file of a folder, when the folder and the file are safe to
// believe (neither a link nor writable by others, the file its owner's);
// nothing otherwise.
bool service_read_status(const std::string& folder, std::string& text);

void service_remove_status(const std::string& folder);

// Tells the service manager (systemd's NOTIFY_SOCKET) a state such as
// "READY=1" or "STOPPING=1"; nothing when none listens.
void service_notify(const std::string& state);

// Gives up root for the account's user and groups (dialout, for the
// receiver), handing it the runtime folder first when that is root's
// alone. Empty, or why it could not.
std::string service_run_as(const std::string& user, const std::string& folder);

// Standard error is the journal's stream (systemd's JOURNAL_STREAM names
// it), which reads a priority from each line's "<N>" prefix.
bool service_stderr_is_journal();

long service_own_pid();
bool service_process_alive(long pid);
