// command_line: the parsing of both programs' options, and what is printed
// for a wrong command line, the help and the version.
#include "service/command_line.h"

#include "core/app_state.h"
#include "core/program_files.h"

#include <glib.h>
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace {

// GTK's own options, left to gtk_init; those with a value may give it in
// the next argument.
constexpr const char* gtk_options[] = {"--display", "--screen", "--class", "--name", "--gtk-module",
                                       "--gtk-debug", "--gtk-no-debug", "--gdk-debug", "--gdk-no-debug"};
// Flags without a value, matched only as the whole argument, so "--sync=1" is reported as an
// unknown option.
constexpr const char* gtk_flags[] = {"--sync", "--g-fatal-warnings", "--no-xshm"};

// True when the argument is the option itself or the option followed by '='. For example,
// "--settings=a.ini" matches "--settings" but "--settingsx" does not, because the character after
// the prefix must be the end of the string or '='.
bool named(const char* argument, const char* option)
{
    const std::size_t length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

}  // namespace

// Walks argv from index 1 and stops at the first error. The error holds the offending text, and
// unknown tells an unrecognised option apart from a value that is missing. A repeated option
// overwrites the earlier value, so the last one given wins.
CommandLine parse_command_line(int argc, char** argv)
{
    CommandLine command;
    for (int i = 1; i < argc && command.error.empty(); ++i) {
        const char* argument = argv[i];
        // A value given with '=' or as the next argument.
        const auto value = [&](const char* option) -> std::optional<std::string> {
            const std::size_t length = std::strlen(option);
            // With '=' the value is the text after it, which may be empty. Otherwise the next
            // argument is taken and i is advanced so that the loop does not read it again as an
            // option.
            if (argument[length] == '=')
                return std::string(argument + length + 1);
            if (i + 1 < argc)
                return std::string(argv[++i]);
            // The option is the last argument: its name becomes the error with unknown left false,
            // so the answer reads "needs a value".
            command.error = option;
            return std::nullopt;
        };
        // These switches must match exactly, so "--headless=1" falls through to the unknown case.
        if (std::strcmp(argument, "--headless") == 0)
            command.headless = true;
        else if (std::strcmp(argument, "--service") == 0)
            command.clock_service = true;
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
            // A GTK option written without '=' owns the next argument, which is skipped here and
            // left for gtk_init. If the option is last, i passes argc and the loop simply ends.
            if (std::strchr(argument, '=') == nullptr)
                ++i;
        } else if (std::none_of(std::begin(gtk_flags), std::end(gtk_flags),
                                [&](const char* o) { return std::strcmp(argument, o) == 0; })) {
            // Any other argument, including a bare word that is not an option, stops the parse
            // with the "unknown option" message.
            command.error = argument;
            command.unknown = true;
        }
    }
    return command;
}

namespace {

// service_program picks the headless program's text, which leaves out the window and
// --configure-time-server. The texts are translated only after set_up_messages has bound the
// domain.
void print_usage(const CommandLine& command)
{
    if (command.service_program) {
        g_print("%s", gettext("Usage: corvanta-headless [OPTION...]\n"
                              "Sets the PC clock from a GPS receiver on a serial port, or feeds the time server,\n"
                              "without a window, as a service; log on standard error.\n"
                              "\n"
                              "  --settings FILE    the settings file to read (it must exist)\n"
                              "  --user NAME        run by root: attach the time server's shared memory,\n"
                              "                     then run as NAME\n"
                              "  --status           print the state of the running service\n"
                              "  --help             print this help\n"
                              "  --version          print the version\n"
                              "\n"
                              "Exit status: 0 done, 1 failed, 2 a wrong command line, 3 (--status) no service runs.\n"));
        return;
    }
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

// The locale is set first, then the catalogs are bound. The UTF-8 codeset makes gettext return
// UTF-8 whatever the locale's own character set is.
void set_up_messages()
{
    setlocale(LC_ALL, "");  // unqualified: on Windows libintl puts its own in its place
    bindtextdomain("corvanta", message_catalog_folder().c_str());
    bind_textdomain_codeset("corvanta", "UTF-8");
    textdomain("corvanta");
}

}  // namespace

// True for every command that needs no window: any error, help, version, --headless, --status, or
// a user. The --service flag is not among them.
bool command_line_without_window(const CommandLine& command)
{
    return !command.error.empty() || command.help || command.version || command.headless || command.status ||
           !command.user.empty();
}

// The program folder becomes the current directory here, so a relative --settings path must
// already have been made absolute by parse_command_line.
void command_line_set_up_messages()
{
    enter_program_folder();
    set_up_messages();
}

// Returns the exit code when the command line alone settles the run, or nullopt when the program
// should go on. The checks run in this order: error (2), help (0), version (0), --user without
// --headless (2), missing settings file (1). So "--help --user x" exits 0, because help is checked
// before the user rule.
std::optional<int> command_line_answer(const CommandLine& command)
{
    if (!command.error.empty()) {
        if (command.unknown)
            g_printerr(gettext("%s: unknown option\n"), command.error.c_str());
        else
            g_printerr(gettext("%s needs a value\n"), command.error.c_str());
        print_usage(command);
        return 2;
    }
    if (command.help) {
        print_usage(command);
        return 0;
    }
    if (command.version) {
        g_print("Corvanta %s\n", app_version());
        return 0;
    }
    if (!command.user.empty() && !command.headless) {
        g_printerr("%s\n", gettext("--user goes with --headless"));
        print_usage(command);
        return 2;
    }
    // A file named but missing would otherwise be the defaults' silently.
    if (!command.settings.empty() && !std::filesystem::is_regular_file(command.settings)) {
        g_printerr(gettext("The settings file %s cannot be read\n"), command.settings.c_str());
        return 1;
    }
    return std::nullopt;
}

// --status replaces --headless as the first argument, and settings and user are passed on as
// separate name and value pairs. For example, {status false, settings "/etc/c.ini"} gives
// {"--headless", "--settings", "/etc/c.ini"}. Help and version are not passed on.
std::vector<std::string> command_line_service_arguments(const CommandLine& command)
{
    std::vector<std::string> arguments{command.status ? "--status" : "--headless"};
    if (!command.settings.empty())
        arguments.insert(arguments.end(), {"--settings", command.settings});
    if (!command.user.empty())
        arguments.insert(arguments.end(), {"--user", command.user});
    return arguments;
}
