// port_table: which device each COM port number stands for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A serial device the system has now. stable_id is the name that survives
// replugging (a /dev/serial/by-id link) or, without one, the device path.
struct SerialDevice {
    std::string path;
    std::string stable_id;
    int ttys_index;  // k of /dev/ttyS<k>, else -1
};

// A number the user's table remembers, and whether its device is there now.
struct PortBinding {
    int number;
    std::string id;  // the path to open
    bool present;
};

struct PortAssignment {
    std::map<int, std::string> ports;  // number -> path to open, present ports only
    std::vector<PortBinding> added;    // first seen now: to remember
};

// /dev/ttyS<k> is port k + 1 unless the table gives that number to something
// else; every other device keeps its remembered number or gets the lowest
// one from 3 up that the table and the ttyS ports leave free. Numbers of
// absent devices stay reserved, so a receiver keeps its number.
PortAssignment assign_port_numbers(const std::vector<SerialDevice>& present,
                                   const std::vector<PortBinding>& remembered);

// Where the user's table lives: $XDG_CONFIG_HOME, else $HOME/.config, else
// .config in the home the account database gives (each only when it is an
// absolute path). None without any of them: bindings are not remembered.
std::optional<std::string> port_table_file(const char* config_home, const char* home, const char* account_home);
