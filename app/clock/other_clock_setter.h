// other_clock_setter: a service of the system that sets this clock beside
// Corvanta (on Windows the Windows Time service), whose steps undo Corvanta's.
#pragma once

#include <string>

// What the GPS info page says of it; empty when there is none. On Linux
// network time is told where timedated refuses a step instead. Looked at
// again at most once a minute. GUI thread.
std::string other_clock_setter_text();

// The Windows Time service as the service manager and its registry key
// describe it.
struct WindowsTimeSetup {
    bool running = false;
    std::string type;        // its client type: NT5DS, NTP, AllSync, NoSync
    std::string ntp_server;  // its NtpServer list: "host,0x9 host2"
};

// The page's text for it: empty when it does not set the clock.
std::string windows_time_text(const WindowsTimeSetup& setup);

// Windows only: whether the service runs now, and its registry key with
// that state.
bool windows_time_running();
WindowsTimeSetup windows_time_setup(bool running);
