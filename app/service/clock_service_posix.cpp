// clock_service on Linux: systemd-timedated does this work.
#include "service/clock_service.h"

#include <cstdio>

int clock_service_run()
{
    std::fputs("--service: on Linux, systemd-timedated sets the clock for Corvanta\n", stderr);
    return 2;
}
