// headless: the program without a window (no GTK, no display) as a service,
// and the status of a running one.
#pragma once

#include <string>

// Runs the receiver, the analysis, the scheduler, the corrections and the
// time server's feed with the settings of settings_file until SIGTERM or
// SIGINT; one line per event on standard error, subsystem first. With a
// user (run by root), the time server's segments are attached first and
// the rest runs as that user. Tells the service manager it is ready once
// the segments are there. 0 after a clean stop.
// The status goes to status_folder when one is given, else to the first
// of service_runtime_folders.
int headless_run(const std::string& settings_file, const std::string& user, const std::string& status_folder = {});

// Ends a headless_run from any thread, before or while its loop runs.
void headless_stop();

// Where the events go in place of standard error, each with its syslog
// priority (3 error, 4 warning, 6 information); called from any thread.
void headless_set_log_sink(void (*sink)(int priority, const std::string& line));

// Prints the status a running service keeps in its runtime folder. 0 when
// one runs, 3 when none does.
int headless_print_status();

// The status file's text: the service's process number, then the lines
// --status prints.
std::string headless_status_text(long pid);
