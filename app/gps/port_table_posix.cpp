// serial_port on Linux, the port numbers: which device a number stands for.
// The user's table of bindings (ports.ini in the account's settings folder),
// the serial devices sysfs shows with their USB identities, and the
// numbering that keeps a device's number when it comes back under a new name.
#include "gps/serial_port.h"
#include "gps/serial_port_posix.h"

#include "core/file_replace.h"
#include "core/settings_format.h"
#include "gps/port_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The home the account database gives, for a process started without HOME.
std::string account_home()
{
    // getpwuid_r fails with ERANGE when the buffer cannot hold the entry's strings, so the buffer
    // doubles from 4096 up to 1 MiB (4096, 8192, … 1048576) and then gives up; any failure or
    // missing entry gives an empty home, which port_table_file passes over as not absolute.
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
    }
}

std::optional<std::string> ports_file()
{
    // Kept in a local so that the pointer from c_str stays valid through the call.
    const std::string account = account_home();
    return port_table_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), account.c_str());
}

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty text, which parses to no bindings.
    s << in.rdbuf();
    return s.str();
}

// A binding is COM<n>="path"; its device was last seen at LastSeenCOM<n>,
// in seconds since 1970 (a key older programs pass over).
constexpr std::string_view binding_prefix = "COM";
constexpr std::string_view seen_prefix = "LastSeenCOM";
// The USB identity of its device, "vendor:product:serial", for finding it
// again under another name.
constexpr std::string_view usb_prefix = "UsbCOM";

// n of a key made of prefix and a port number, else 0.
int number_in(std::string_view key, std::string_view prefix)
{
    // The key must be longer than the prefix, so a bare "COM" gives 0.
    if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix)
        return 0;
    const std::string_view digits = key.substr(prefix.size());
    int number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // "COM12" gives 12, while "COM0", "COM12a", "COM+3" and "COM40000" give 0. The last is over
    // SHRT_MAX (32767), the same limit com_bind_port sets for numbers listed as int16_t.
    if (ec != std::errc{} || end != digits.data() + digits.size() || number < 1 || number > SHRT_MAX)
        return 0;
    return number;
}

template <typename Visit>
void for_each_line(std::string_view content, Visit visit)
{
    // An empty text visits nothing, and a final LF adds no empty line. "a\nb" visits "a" and "b".
    for (std::size_t start = 0; start < content.size();) {
        std::size_t lf = content.find('\n', start);
        if (lf == std::string_view::npos)
            lf = content.size();
        visit(content.substr(start, lf - start));
        start = lf + 1;
    }
}

// The first line of a number counts, as for the program's settings.
std::vector<PortBinding> parse_table(std::string_view content)
{
    // Times and USB ids are gathered apart and joined after the pass, so their lines may come
    // before or after their COM line. emplace keeps the first of a repeated key.
    std::map<int, PortTime> seen;
    std::map<int, std::string> usb;
    std::vector<PortBinding> bindings;
    for_each_line(content, [&](std::string_view text) {
        const auto line = settings_parse_line(text);
        if (!line)
            return;
        if (const int number = number_in(line->key, usb_prefix)) {
            usb.emplace(number, settings_decode_value(line->value));
            return;
        }
        if (const int number = number_in(line->key, seen_prefix)) {
            const std::string value = settings_decode_value(line->value);
            PortTime time = 0;
            // A value that is not wholly a decimal integer is ignored, so the binding stays
            // without a time.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), time);
            if (ec == std::errc{} && end == value.data() + value.size())
                seen.emplace(number, time);
            return;
        }
        const int number = number_in(line->key, binding_prefix);
        // A repeated COM<n> is passed over, so the first line of that number stands.
        if (number == 0 || std::any_of(bindings.begin(), bindings.end(),
                                       [&](const PortBinding& b) { return b.number == number; }))
            return;
        std::string id = settings_decode_value(line->value);
        // present only says the path exists now. An empty path is never present.
        const bool present = !id.empty() && ::access(id.c_str(), F_OK) == 0;
        bindings.push_back(PortBinding{number, std::move(id), present, std::nullopt});
    });
    // Times and USB ids whose number has no COM line are dropped here.
    for (PortBinding& b : bindings) {
        if (const auto found = seen.find(b.number); found != seen.end())
            b.last_seen = found->second;
        if (const auto found = usb.find(b.number); found != usb.end())
            b.usb_id = found->second;
    }
    return bindings;
}

std::string read_first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "vendor:product:serial" of the USB device a tty belongs to: the first
// folder above it in sysfs that has the three; empty without a serial.
std::string usb_identity(const std::string& sys_tty)
{
    // The tty's device link resolves to its folder under /sys/devices. The loop climbs one folder
    // at a time, cutting at the last slash, until it reaches that root.
    char buffer[PATH_MAX];
    if (::realpath((sys_tty + "/device").c_str(), buffer) == nullptr)
        return "";
    for (std::string dir = buffer; dir.size() > std::string_view("/sys/devices").size();
         dir.erase(dir.rfind('/'))) {
        const std::string vendor = read_first_line(dir + "/idVendor");
        // The first folder with idVendor decides. If it lacks idProduct or serial, the result is
        // empty and no higher folder is tried.
        if (vendor.empty())
            continue;
        const std::string product = read_first_line(dir + "/idProduct");
        const std::string serial = read_first_line(dir + "/serial");
        return product.empty() || serial.empty() ? "" : vendor + ":" + product + ":" + serial;
    }
    return "";
}

std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    // A path that cannot be resolved is kept as given, so a dangling by-id link matches no device
    // node.
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// Serial devices are the tty class entries backed by a device; a ttyS whose
// UART type is unknown (0) is a placeholder the 8250 driver always makes.
std::vector<SerialDevice> present_devices()
{
    // Each by-id link is paired with the device node it points to, so a tty can be matched back to
    // its link.
    std::vector<std::pair<std::string, std::string>> by_id;  // resolved device, link
    if (DIR* dir = ::opendir("/dev/serial/by-id")) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string link = std::string("/dev/serial/by-id/") + e->d_name;
            by_id.emplace_back(resolved(link), link);
        }
        ::closedir(dir);
    }

    std::vector<SerialDevice> devices;
    DIR* dir = ::opendir("/sys/class/tty");
    if (dir == nullptr)
        return devices;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name[0] == '.')
            continue;
        const std::string sys = "/sys/class/tty/" + name;
        if (::access((sys + "/device").c_str(), F_OK) != 0)
            continue;
        int ttys_index = -1;
        if (name.rfind("ttyS", 0) == 0 && name.size() > 4 && std::isdigit(static_cast<unsigned char>(name[4]))) {
            const std::string type = read_first_line(sys + "/type");
            // An unreadable type is skipped like type 0.
            if (type.empty() || type == "0")
                continue;
            // The digits after "ttyS", e.g. ttyS0 gives 0, which assign_port_numbers turns into
            // port 1.
            ttys_index = std::atoi(name.c_str() + 4);
        }
        const std::string path = "/dev/" + name;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        std::string stable_id = path;
        // If several links point to the same node, the last one read wins.
        for (const auto& [device, link] : by_id)
            if (device == path)
                stable_id = link;
        // Only non-ttyS devices are asked for a USB identity.
        devices.push_back(SerialDevice{path, stable_id, ttys_index, ttys_index < 0 ? usb_identity(sys) : ""});
    }
    ::closedir(dir);
    // Sorting by path removes readdir's arbitrary order, so the same devices give
    // assign_port_numbers the same input.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

void make_folder_for(const std::string& file)
{
    // Makes each parent folder from the root down, starting past the leading slash; errors such as
    // an existing folder are ignored. "/a/b/c.ini" makes /a and /a/b, never the file's own name.
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
        ::mkdir(file.substr(0, slash).c_str(), 0700);
}

// The file again with table's bindings; other lines (comments) are kept.
bool write_table(const std::string& file, std::string_view old_content, const std::vector<PortBinding>& table)
{
    // Every line is written back ending in CRLF. A CR left by the LF split is trimmed first, so it
    // is not doubled.
    std::string content;
    for_each_line(old_content, [&](std::string_view text) {
        const auto line = settings_parse_line(text);
        if (line && (number_in(line->key, binding_prefix) != 0 || number_in(line->key, seen_prefix) != 0 ||
                     number_in(line->key, usb_prefix) != 0))
            return;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        content.append(text).append("\r\n");
    });
    // Each binding's keys follow the kept lines in table order. No time or no USB id writes no key
    // for it.
    for (const PortBinding& b : table) {
        const std::string number = std::to_string(b.number);
        content += settings_format_line(std::string(binding_prefix) + number, b.id);
        if (b.last_seen)
            content += settings_format_line(std::string(seen_prefix) + number, std::to_string(*b.last_seen));
        if (!b.usb_id.empty())
            content += settings_format_line(std::string(usb_prefix) + number, b.usb_id);
    }
    make_folder_for(file);
    // A failed write only returns false. current_ports ignores the result and still returns its
    // ports.
    return file_replace_contents(file, content) == 0;
}

PortTime time_now()
{
    return static_cast<PortTime>(std::time(nullptr));
}

// Never destroyed, so it stays usable by any thread even during static destruction at exit.
std::mutex& table_lock = *new std::mutex;

}  // namespace

std::map<int, std::string> current_ports()
{
    // Reading, assigning and writing happen under one lock, so two threads cannot interleave and
    // lose each other's write.
    std::lock_guard lock(table_lock);
    const auto file = ports_file();
    const std::string content = file ? read_text_file(*file) : std::string();
    const PortAssignment assignment = assign_port_numbers(present_devices(), parse_table(content), time_now());
    // Written only when the assignment changed something, so a plain lookup leaves the file alone.
    if (file && assignment.table_changed)
        write_table(*file, content, assignment.table);
    return assignment.ports;
}

namespace {

bool bind_port(int number, const std::string& path)
{
    std::lock_guard lock(table_lock);
    const auto file = ports_file();
    if (!file)
        return false;
    const std::string content = read_text_file(*file);
    std::vector<PortBinding> table = parse_table(content);
    // Any earlier binding of this number is replaced. The new one counts as present and seen now,
    // whether or not the path exists.
    std::erase_if(table, [&](const PortBinding& b) { return b.number == number; });
    table.push_back(PortBinding{number, path, true, time_now()});
    // Sorted by number, the order PortAssignment's table uses.
    std::sort(table.begin(), table.end(),
              [](const PortBinding& a, const PortBinding& b) { return a.number < b.number; });
    return write_table(*file, content, table);
}

}  // namespace

std::string com_port_device(int port_number)
{
    // Each lookup reads the table and scans the devices again, and may rewrite the table.
    const auto ports = current_ports();
    const auto found = ports.find(port_number);
    return found == ports.end() ? std::string() : found->second;
}

int com_list_ports(std::int16_t* ports)
{
    int count = 0;
    for (const auto& [number, path] : current_ports()) {
        // At most com_max_ports numbers are stored. They come from the map in ascending order.
        if (count == com_max_ports)
            break;
        ports[count++] = static_cast<std::int16_t>(number);
    }
    return count;
}

bool com_bind_port(int port_number, const std::string& path)
{
    // The same range number_in accepts on reading, so a bound number survives the next parse.
    if (port_number < 1 || port_number > SHRT_MAX || path.empty())
        return false;
    return bind_port(port_number, path);
}
