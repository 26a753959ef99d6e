// port_table: number assignment, kept apart from the scanning of devices.
#include "gps/port_table.h"

#include <set>

namespace {

bool absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

}  // namespace

PortAssignment assign_port_numbers(const std::vector<SerialDevice>& present,
                                   const std::vector<PortBinding>& remembered)
{
    PortAssignment result;
    std::set<int> taken;
    for (const PortBinding& b : remembered) {
        taken.insert(b.number);
        if (b.present)
            result.ports[b.number] = b.id;
    }

    auto bound = [&](const SerialDevice& d) {
        for (const PortBinding& b : remembered)
            if (b.id == d.stable_id || b.id == d.path)
                return true;
        return false;
    };

    for (const SerialDevice& d : present) {
        if (d.ttys_index >= 0 && !bound(d) && !taken.count(d.ttys_index + 1)) {
            result.ports[d.ttys_index + 1] = d.path;
            taken.insert(d.ttys_index + 1);
        }
    }
    for (const SerialDevice& d : present) {
        if (d.ttys_index >= 0 || bound(d))
            continue;
        int number = 3;
        while (taken.count(number))
            ++number;
        taken.insert(number);
        result.ports[number] = d.stable_id;
        result.added.push_back(PortBinding{number, d.stable_id, true});
    }
    return result;
}

std::optional<std::string> port_table_file(const char* config_home, const char* home, const char* account_home)
{
    const std::string name = "/corvanta/ports.ini";
    if (absolute(config_home))
        return config_home + name;
    if (absolute(home))
        return home + ("/.config" + name);
    if (absolute(account_home))
        return account_home + ("/.config" + name);
    return std::nullopt;
}
