// main: start-up in its fixed order, and the one shutdown path.
#include "clock/clock_correction.h"
#include "core/app_state.h"
#include "core/help_viewer.h"
#include "core/program_files.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "service/clock_service.h"
#include "service/command_line.h"
#include "service/service_main.h"
#include "service/time_server_setup_run.h"
#include "ui/failure_reports.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/hint_dialog.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs on the main window's destroy signal. It stops the help viewer, heartbeat and reader thread,
// quits the GTK loop only when inside it, and ends the process with exit(0). On this path the
// steps after gtk_main in main are never reached.
void app_shutdown(GtkWidget*, gpointer)
{
    GuiState& gui = gui_state();
    help_viewer_close();
    heartbeat_stop();
    stop_thread_com_read();
    std::puts("bye!");
    gui.main_window = nullptr;
    if (gui.hint_dialog != nullptr)
        gtk_widget_destroy(gui.hint_dialog);
    if (gtk_main_level() > 0)
        gtk_main_quit();
    tray_icon_remove();
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    // This option is recognised only as the first argument and is handled before the normal
    // command line is parsed.
    if (argc > 1 && std::strcmp(argv[1], "--configure-time-server") == 0) {
        const ConfigureRequest request = parse_configure_request(argc, argv);
        command_line_set_up_messages();
        return configure_time_server(request);
    }
    const CommandLine command = parse_command_line(argc, argv);
    // The clock service runs only when parsing reported no error.
    if (command.clock_service && command.error.empty())
        return clock_service_run();
    // Without a window: GTK is never initialised.
    if (command_line_without_window(command))
        command_line_set_up_messages();
    if (const auto answer = command_line_answer(command))
        return *answer;
    // Status and headless requests go to the service path, so GTK is never initialised for them.
    if (command.status || command.headless)
        return service_hand_over(command);

    GuiState& gui = gui_state();
    AppState& app = app_state();

    hold_running_copy_lock();
    enter_program_folder();
    // The program folder is entered before the settings and help files are chosen.
    settings_set_file_name(command.settings.empty() ? choose_settings_file() : command.settings);

    command_line_set_up_messages();
    help_viewer_set_file(choose_help_file());

    // GTK is initialised only after the command line has been parsed, and gtk_init may remove
    // GTK's own options from argc/argv.
    gtk_init(&argc, &argv);
    failure_reports_start();
    gui.app_tooltips = gtk_tooltips_new();

    gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gchar* title = g_strdup_printf("Corvanta %s", app_version());
    gtk_window_set_title(GTK_WINDOW(gui.main_window), title);
    g_free(title);
    g_signal_connect(gui.main_window, "delete_event", G_CALLBACK(main_window_delete), nullptr);
    // A destroy signal never returns to gtk_main's caller, because app_shutdown exits the process.
    g_signal_connect(gui.main_window, "destroy", G_CALLBACK(app_shutdown), nullptr);

    main_window_contents_new();
    com_init_events();
    start_clock_threads();
    start_thread_com_read();
    heartbeat_start();
    gtk_window_set_position(GTK_WINDOW(gui.main_window), GTK_WIN_POS_CENTER);
    if (!GTK_WIDGET_REALIZED(gui.main_window))
        gtk_widget_realize(gui.main_window);
    tray_icon_add();
    hint_dialog_show();
    // If the main window no longer exists after the hint dialog, the program stops here without
    // entering the main loop.
    if (gui.main_window == nullptr || !GTK_IS_WIDGET(gui.main_window)) {
        tray_icon_remove();
        return 0;
    }
    // The labels get their texts before the window is first shown: it is
    // centred at the size it keeps, not at the size of the bare captions.
    heartbeat_refresh_now();
    if (!app.turn_to_tray)
        gtk_widget_show(gui.main_window);
    else
        main_window_start_in_tray();
    bool above = true;
    settings_get_bool("above_all", above, true);
    if (above)
        gtk_window_set_keep_above(GTK_WINDOW(gui.main_window), TRUE);
    // Reached after gtk_main returns without app_shutdown having run.
    gtk_main();
    tray_icon_remove();
    stop_thread_com_read();
    return 0;
}
