// port_table: number assignment, kept apart from the scanning of devices.
#include "gps/port_table.h"

#include <algorithm>
#include <set>

namespace {

// A present device's time is written again only when it is this old, so
// that listing the ports does not rewrite the table each time.
constexpr PortTime seen_refresh = 86400;

// The binding as it is to be remembered; none when it is forgotten.
std::optional<PortBinding> kept(const PortBinding& b, PortTime now, bool& changed)
{
    PortBinding k = b;
    // A missing time, or one in the future, counts as unknown and is stamped now.
    const bool unknown = !b.last_seen || *b.last_seen > now;
    // Example: a present device last seen at 1000 is stamped again at 87400 (86400 later), not
    // before.
    if (unknown || (b.present && now - *b.last_seen >= seen_refresh)) {
        k.last_seen = now;
        changed = true;
    } else if (!b.present && now - *b.last_seen >= port_forget_after) {
        changed = true;
        return std::nullopt;
    }
    return k;
}

bool absolute(const char* path)
{
    // Only a path that starts with '/' is used; a null or relative path falls through to the next
    // choice.
    return path != nullptr && path[0] == '/';
}

}  // namespace

PortAssignment assign_port_numbers(const std::vector<SerialDevice>& present,
                                   const std::vector<PortBinding>& remembered, PortTime now)
{
    PortAssignment result;
    std::set<int> taken;
    // A remembered number stays taken even while its device is absent, so no other device gets it.
    for (const PortBinding& b : remembered) {
        const auto k = kept(b, now, result.table_changed);
        if (!k)
            continue;
        taken.insert(k->number);
        if (k->present)
            result.ports[k->number] = k->id;
        result.table.push_back(*k);
    }

    auto is_device_of = [](const PortBinding& b, const SerialDevice& d) {
        // A binding matches a device by its stable id or by its path.
        return b.id == d.stable_id || b.id == d.path;
    };
    auto bound_now = [&](const SerialDevice& d) {
        return std::any_of(result.table.begin(), result.table.end(),
                           [&](const PortBinding& b) { return is_device_of(b, d); });
    };
    // Learn each present device's USB identity, then give a gone device's
    // number to its twin under a new name.
    for (PortBinding& b : result.table)
        for (const SerialDevice& d : present)
            if (is_device_of(b, d) && !d.usb_id.empty() && b.usb_id != d.usb_id) {
                b.usb_id = d.usb_id;
                result.table_changed = true;
            }
    for (PortBinding& b : result.table) {
        if (b.present || b.usb_id.empty())
            continue;
        // bound_now looks at the table as it is changed here, so a device adopted by one gone
        // binding cannot also be adopted by another.
        const auto twin = std::find_if(present.begin(), present.end(),
                                       [&](const SerialDevice& d) { return d.usb_id == b.usb_id && !bound_now(d); });
        if (twin == present.end())
            continue;
        b.id = twin->stable_id;
        b.present = true;
        b.last_seen = now;
        result.ports[b.number] = b.id;
        result.table_changed = true;
    }

    // A snapshot: devices numbered in the loops below are tracked through numbered and taken
    // instead.
    const std::vector<PortBinding> bindings = result.table;
    auto bound = [&](const SerialDevice& d) {
        return std::any_of(bindings.begin(), bindings.end(), [&](const PortBinding& b) { return is_device_of(b, d); });
    };

    std::set<std::string> numbered;  // ttyS ports at their own number
    for (const SerialDevice& d : present) {
        // ttySn gets number n+1 (ttyS0 is 1) when that number is free; it goes into ports but not
        // into the table.
        if (d.ttys_index >= 0 && !bound(d) && !taken.count(d.ttys_index + 1)) {
            result.ports[d.ttys_index + 1] = d.path;
            taken.insert(d.ttys_index + 1);
            numbered.insert(d.path);
        }
    }
    for (const SerialDevice& d : present) {
        if (numbered.count(d.path) || bound(d))
            continue;
        // Any other device gets the lowest free number from 3 up: with 3 and 4 taken it gets 5.
        int number = 3;
        while (taken.count(number))
            ++number;
        taken.insert(number);
        result.ports[number] = d.stable_id;
        result.table.push_back(PortBinding{number, d.stable_id, true, now, d.usb_id});
        result.table_changed = true;
    }
    // The table is kept in number order.
    std::sort(result.table.begin(), result.table.end(),
              [](const PortBinding& a, const PortBinding& b) { return a.number < b.number; });
    return result;
}

std::optional<std::string> port_table_file(const char* config_home, const char* home, const char* account_home)
{
    const std::string name = "/corvanta/ports.ini";
    // config_home gives config_home/corvanta/ports.ini; home "/h" gives
    // /h/.config/corvanta/ports.ini.
    if (absolute(config_home))
        return config_home + name;
    if (absolute(home))
        return home + ("/.config" + name);
    if (absolute(account_home))
        return account_home + ("/.config" + name);
    return std::nullopt;
}
