// service_main: the service's command line run.
#include "service/service_main.h"

#include "core/program_files.h"
#include "service/headless.h"

int service_main(const CommandLine& command)
{
    if (command.status)
        return headless_print_status();
    // An empty settings path leaves the choice to choose_settings_file; no status folder is
    // passed, so headless_run takes its default.
    return headless_run(command.settings.empty() ? choose_settings_file() : command.settings, command.user);
}
