// service_hand_over on Windows: the service runs in the window's program,
// which carries its GTK+ run time anyway.
#include "service/service_main.h"

#include <windows.h>

#include <cstdio>

int service_hand_over(const CommandLine& command)
{
    // A window program gets no console: --status writes to the one it was
    // started from, unless its output was redirected.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (command.status && (out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    return service_main(command);
}
