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
int headless_run(const std::string& settings_file, const std::string& user);

// Prints the status a running service keeps in its runtime folder. 0 when
// one runs, 3 when none does.
int headless_print_status();

// The status file's text: the service's process number, then the lines
// --status prints.
std::string headless_status_text(long pid);
