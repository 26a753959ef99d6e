// time_server_setup_run: on Windows the server is ntpd for Windows, whose
// file Corvanta leaves alone: the lines to add, from the settings.
#include "service/time_server_setup_run.h"

#include "core/app_state.h"
#include "core/printed.h"
#include "core/program_files.h"
#include "core/settings.h"
#include "service/time_server_setup.h"

#include <glib.h>
#include <libintl.h>

int configure_time_server(const ConfigureRequest& request)
{
    if (!request.error.empty()) {
        g_printerr("%s", request.error.c_str());
        return 2;
    }
    settings_set_file_name(request.settings.empty() ? choose_settings_file() : request.settings);
    AppState& app = app_state();
    app_state_load_receiver_settings(app);
    const FeedFigures figures = feed_figures_from_settings();
    g_print("%s\n\n%s",
            printed(gettext("Corvanta changes nothing of ntpd for Windows: add these lines to its ntp.conf and restart "
                            "it (the samples go to Global\\NTP%d and Global\\NTP%d):"),
                    figures.first_unit, figures.first_unit + 1)
                .c_str(),
            ntpd_lines(figures).c_str());
    return 0;
}
