// service_hand_over on Windows: the service runs in the window's program,
// which carries its GTK+ run time anyway.
#include "service/service_main.h"

int service_hand_over(const CommandLine& command)
{
    return service_main(command);
}
