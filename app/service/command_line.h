// command_line: the options of both programs, the window's and the
// service's, and the answers that need neither a window nor the service.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    bool headless = false;
    bool service_program = false;  // corvanta-headless, which has no window to open
    bool clock_service = false;  // --service: Corvanta Time Service, started by the service manager
    bool status = false;
    bool help = false;
    bool version = false;
    std::string settings;  // absolute; empty: the program's choice
    std::string user;      // --user: the account the service runs as
    std::string error;     // the option that was wrong
    bool unknown = false;  // not a value missing: an option nobody knows
};

// The program's own options and GTK's (passed over); anything else is an error.
CommandLine parse_command_line(int argc, char** argv);

// Whether the command line runs no window: GTK is then never initialised.
bool command_line_without_window(const CommandLine& command);

// The program's folder made the current one and its messages' catalog
// bound, for a command line that runs no window.
void command_line_set_up_messages();

// What the command line is answered with before anything runs: the usage
// and 2 for a wrong one, the help, the version, 2 for --user without
// --headless, 1 for a settings file that cannot be read. Nothing when the
// program is to run.
std::optional<int> command_line_answer(const CommandLine& command);

// The service program's arguments after its name for a command line with
// --headless or --status: the settings file and the user with them.
std::vector<std::string> command_line_service_arguments(const CommandLine& command);
