// port_table: which device each COM port number stands for.
#pragma once

#include <cstdint>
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
    // A USB device's "vendor:product:serial" (hex ids); empty when it is not
    // USB or has no serial number, as then it cannot be told from its twin.
    std::string usb_id = {};
};

// Seconds since 1970-01-01 UTC.
using PortTime = std::int64_t;

// A binding absent this long is forgotten and its number freed.
inline constexpr PortTime port_forget_after = 30 * 86400;

// A number the user's table remembers, and whether its device is there now.
struct PortBinding {
    int number;
    std::string id;  // the path to open
    bool present;
    std::optional<PortTime> last_seen;  // none in tables older than the time
    std::string usb_id = {};            // as SerialDevice's, once its device was seen
};

struct PortAssignment {
    std::map<int, std::string> ports;  // number -> path to open, present ports only
    std::vector<PortBinding> table;    // what to remember from now on, by number
    bool table_changed = false;        // table differs from what was remembered
};

// /dev/ttyS<k> is port k + 1 unless the table gives that number to something
// else; then, like every other device, it keeps its remembered number or gets
// the lowest one from 3 up that the table and the ttyS ports leave free.
// Numbers of absent devices stay reserved, so a receiver keeps its number,
// until their device has been absent for port_forget_after. A binding whose
// device is gone takes a new, unbound device of the same USB vendor, product
// and serial: the same receiver under another name. A present device
// is seen at now; a binding without a time, or with one after now (the clock
// was set back), counts as seen now.
PortAssignment assign_port_numbers(const std::vector<SerialDevice>& present,
                                   const std::vector<PortBinding>& remembered, PortTime now);

// Where the user's table lives: $XDG_CONFIG_HOME, else $HOME/.config, else
// .config in the home the account database gives (each only when it is an
// absolute path). None without any of them: bindings are not remembered.
std::optional<std::string> port_table_file(const char* config_home, const char* home, const char* account_home);
