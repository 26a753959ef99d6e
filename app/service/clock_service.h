// clock_service: Corvanta Time Service, which steps the clock for the window
// program of a user without the right to set it, as timedated does on Linux.
#pragma once

// Runs as the service under the service manager until it is stopped; the
// process's exit code.
int clock_service_run();
