// sim_cli: the simulator's command line and its stdin commands.
#pragma once

#include "sim_settings.h"

#include <string>
#include <string_view>

struct SimOptions {
    SimSettings settings;
    int baud = 4800;
    std::string link_path;   // empty: no symlink
    std::string lines_path;  // empty: no SimLines file
    std::string log_path;    // empty: no event log
    int seconds = 0;         // 0: run until told to stop
    bool absent = false;     // start unplugged: --link made only at "plug"
    bool help = false;
};

// False with a message for an unknown option or a bad value.
bool parse_command_line(int argc, const char* const argv[], SimOptions& options, std::string& error);

const char* sim_help_text();

enum class CommandKind { none, setting, raw, unplug, pull, plug, quit, bad };

struct Command {
    CommandKind kind = CommandKind::none;
    std::string bytes;  // raw: the decoded bytes to send; plug: the link to make, empty for --link's
    std::string error;  // bad: what was wrong
};

// One stdin line, without its newline. Setting commands (quality 0,
// silence, ...) are applied to settings here; blank lines and lines
// starting with # are none.
Command parse_command(std::string_view line, SimSettings& settings);
