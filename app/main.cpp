// main: start-up in its fixed order, and the one shutdown path.
#include "clock/clock_correction.h"
#include "core/app_state.h"
#include "core/help_viewer.h"
#include "core/program_files.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "service/headless.h"
#include "service/time_server_setup_run.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/hint_dialog.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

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

struct CommandLine {
    bool headless = false;
    bool status = false;
    bool help = false;
    bool version = false;
    std::string settings;  // absolute; empty: the program's choice
    std::string user;      // --user: the account the service runs as
    std::string error;     // the option that was wrong
    bool unknown = false;  // not a value missing: an option nobody knows
};

// GTK's own options, left to gtk_init; those with a value may give it in
// the next argument.
constexpr const char* gtk_options[] = {"--display", "--screen", "--class", "--name", "--gtk-module",
                                       "--gtk-debug", "--gtk-no-debug", "--gdk-debug", "--gdk-no-debug"};
constexpr const char* gtk_flags[] = {"--sync", "--g-fatal-warnings", "--no-xshm"};

bool named(const char* argument, const char* option)
{
    const std::size_t length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

// The program's own options and GTK's; anything else is an error.
CommandLine parse_command_line(int argc, char** argv)
{
    CommandLine command;
    for (int i = 1; i < argc && command.error.empty(); ++i) {
        const char* argument = argv[i];
        // A value given with '=' or as the next argument.
        const auto value = [&](const char* option) -> std::optional<std::string> {
            const std::size_t length = std::strlen(option);
            if (argument[length] == '=')
                return std::string(argument + length + 1);
            if (i + 1 < argc)
                return std::string(argv[++i]);
            command.error = option;
            return std::nullopt;
        };
        if (std::strcmp(argument, "--headless") == 0)
            command.headless = true;
        else if (std::strcmp(argument, "--status") == 0)
            command.status = true;
        else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
            command.help = true;
        else if (std::strcmp(argument, "--version") == 0)
            command.version = true;
        else if (named(argument, "--settings")) {
            if (const auto file = value("--settings")) {
                std::error_code ignored;
                // Before the program's folder becomes the current one.
                command.settings = std::filesystem::absolute(*file, ignored).string();
            }
        } else if (named(argument, "--user")) {
            if (const auto user = value("--user"))
                command.user = *user;
        } else if (std::any_of(std::begin(gtk_options), std::end(gtk_options),
                               [&](const char* o) { return named(argument, o); })) {
            if (std::strchr(argument, '=') == nullptr)
                ++i;
        } else if (std::none_of(std::begin(gtk_flags), std::end(gtk_flags),
                                [&](const char* o) { return std::strcmp(argument, o) == 0; })) {
            command.error = argument;
            command.unknown = true;
        }
    }
    return command;
}

void print_usage()
{
    g_print("%s", gettext("Usage: corvanta [OPTION...]\n"
                          "Sets the PC clock from a GPS receiver on a serial port, or feeds the time server.\n"
                          "\n"
                          "Without options it opens its window (GTK options such as --display are accepted).\n"
                          "  --headless         run without a window, as a service; log on standard error\n"
                          "  --settings FILE    the settings file to read (it must exist)\n"
                          "  --user NAME        with --headless, run by root: attach the time server's\n"
                          "                     shared memory, then run as NAME\n"
                          "  --status           print the state of the running service\n"
                          "  --configure-time-server [--print | --remove] [--measure-delay]\n"
                          "                     [--settings FILE] [--chrony-config FILE] [--chronyc-socket PATH]\n"
                          "                     tell the time server (chrony) about the receiver, as\n"
                          "                     measured, and start the service; --print only shows\n"
                          "                     the lines, --remove takes them away again\n"
                          "  --help             print this help\n"
                          "  --version          print the version\n"
                          "\n"
                          "Exit status: 0 done, 1 failed, 2 a wrong command line, 3 (--status) no service runs.\n"));
}

void set_up_messages()
{
    setlocale(LC_ALL, "");  // unqualified: on Windows libintl puts its own in its place
    bindtextdomain("corvanta", message_catalog_folder().c_str());
    bind_textdomain_codeset("corvanta", "UTF-8");
    textdomain("corvanta");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--configure-time-server") == 0) {
        const ConfigureRequest request = parse_configure_request(argc, argv);
        enter_program_folder();
        set_up_messages();
        return configure_time_server(request);
    }
    const CommandLine command = parse_command_line(argc, argv);
    // Without a window: GTK is never initialised.
    if (!command.error.empty() || command.help || command.version || command.headless || command.status ||
        !command.user.empty()) {
        enter_program_folder();
        set_up_messages();
    }
    if (!command.error.empty()) {
        if (command.unknown)
            g_printerr(gettext("%s: unknown option\n"), command.error.c_str());
        else
            g_printerr(gettext("%s needs a value\n"), command.error.c_str());
        print_usage();
        return 2;
    }
    if (command.help) {
        print_usage();
        return 0;
    }
    if (command.version) {
        g_print("Corvanta %s\n", app_version());
        return 0;
    }
    if (!command.user.empty() && !command.headless) {
        g_printerr("%s\n", gettext("--user goes with --headless"));
        print_usage();
        return 2;
    }
    // A file named but missing would otherwise be the defaults' silently.
    if (!command.settings.empty() && !std::filesystem::is_regular_file(command.settings)) {
        g_printerr(gettext("The settings file %s cannot be read\n"), command.settings.c_str());
        return 1;
    }
    if (command.status)
        return headless_print_status();
    if (command.headless)
        return headless_run(command.settings.empty() ? choose_settings_file() : command.settings, command.user);

    GuiState& gui = gui_state();
    AppState& app = app_state();

    hold_running_copy_lock();
    enter_program_folder();
    settings_set_file_name(command.settings.empty() ? choose_settings_file() : command.settings);

    set_up_messages();
    help_viewer_set_file(choose_help_file());

    gtk_init(&argc, &argv);
    gui.app_tooltips = gtk_tooltips_new();

    gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gchar* title = g_strdup_printf("Corvanta %s", app_version());
    gtk_window_set_title(GTK_WINDOW(gui.main_window), title);
    g_free(title);
    g_signal_connect(gui.main_window, "delete_event", G_CALLBACK(main_window_delete), nullptr);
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
    gtk_main();
    tray_icon_remove();
    stop_thread_com_read();
    return 0;
}
