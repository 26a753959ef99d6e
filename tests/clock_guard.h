// Every test process keeps its hands off the machine's clock: the kernel
// refuses its sets (and those of all it starts), and a set that falls back on
// systemd-timedated finds no bus. A test that wants timedated points the
// variable at a private bus of its own.
#pragma once

#include "../tools/virtual_clock/preload_guard.h"

#include <cstdlib>

inline void keep_off_the_machines_clock()
{
    block_clock_sets();
    ::setenv("CORVANTA_TIMEDATE_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-tests-have-no-timedated", 1);
}
