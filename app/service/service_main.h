// service_main: what the service's command line runs, in the service
// program or handed over to it.
#pragma once

#include "service/command_line.h"

// --status prints the running service's status; otherwise the service runs
// with the settings file named, or the program's choice. The exit status.
int service_main(const CommandLine& command);

// The service's command line (--headless or --status) handed over by the
// window's program: on Linux the service program beside it takes over the
// process, so that the service runs without GTK; on Windows it runs in the
// window's program. The exit status; 1 when the hand-over failed.
int service_hand_over(const CommandLine& command);
