// other_clock_setter on Linux: network time is told where timedated refuses
// a step; no Windows Time.
#include "clock/other_clock_setter.h"

std::string other_clock_setter_text()
{
    return std::string();
}

bool windows_time_running()
{
    return false;
}

WindowsTimeSetup windows_time_setup(bool running)
{
    WindowsTimeSetup setup;
    setup.running = running;
    return setup;
}
