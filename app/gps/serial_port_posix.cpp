// serial_port on Linux: termios on the device the port table names, poll with
// a wake-up eventfd for reads and writes, TIOCMIWAIT bounded by a timer signal
// for modem-line waits.
#include "gps/serial_port.h"

#include "core/pc_clock.h"
#include "core/debug_trace.h"
#include "core/file_replace.h"
#include "core/settings_format.h"
#include "core/unique_fd.h"
#include "gps/port_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// One open port, shared by the operations using it. com_close empties the
// slot, ends what is pending and waits until every user has returned, so the
// descriptor (and its lock) is gone when com_close returns and never reused
// under a pending call.
struct PortHandle {
    UniqueFd fd;
    UniqueFd wake_fd;  // eventfd: written by com_close to end poll()s
    std::atomic<bool> closed{false};
    int baud = 0;
    // Canonical input with CR and LF ending a line: within a burst the kernel
    // wakes the reader once a line, not at every byte. Raw between bursts, so
    // that a burst's first byte wakes it. Only the reading thread changes it.
    bool line_mode = false;
    bool lines_refused = false;
    std::mutex waiters_lock;
    std::vector<pthread_t> line_waiters;

    PortHandle(UniqueFd port_fd, UniqueFd event_fd) : fd(std::move(port_fd)), wake_fd(std::move(event_fd)) {}
};

// Registers the calling thread as a line waiter for as long as it lives.
class LineWaiter {
public:
    explicit LineWaiter(PortHandle& port) : port_(port)
    {
        std::lock_guard lock(port_.waiters_lock);
        port_.line_waiters.push_back(::pthread_self());
    }
    LineWaiter(const LineWaiter&) = delete;
    LineWaiter& operator=(const LineWaiter&) = delete;
    ~LineWaiter()
    {
        std::lock_guard lock(port_.waiters_lock);
        auto& waiters = port_.line_waiters;
        waiters.erase(std::find_if(waiters.begin(), waiters.end(),
                                   [](pthread_t t) { return ::pthread_equal(t, ::pthread_self()) != 0; }));
    }

private:
    PortHandle& port_;
};

std::mutex& slots_lock = *new std::mutex;
std::shared_ptr<PortHandle>* const slots = new std::shared_ptr<PortHandle>[com_slot_count];
std::mutex& com_close_lock = *new std::mutex;

std::shared_ptr<PortHandle> port_in(int slot)
{
    if (slot < 0 || slot >= com_slot_count)
        return nullptr;
    std::lock_guard lock(slots_lock);
    return slots[slot];
}

using Clock = std::chrono::steady_clock;

thread_local int last_error = 0;

// Returns failure with error kept for com_last_error.
int failed(int error, int result)
{
    last_error = error;
    return result;
}

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// ---- the port table ----------------------------------------------------

// The home the account database gives, for a process started without HOME.
std::string account_home()
{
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
    const std::string account = account_home();
    return port_table_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), account.c_str());
}

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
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
    if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix)
        return 0;
    const std::string_view digits = key.substr(prefix.size());
    int number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc{} || end != digits.data() + digits.size() || number < 1 || number > SHRT_MAX)
        return 0;
    return number;
}

template <typename Visit>
void for_each_line(std::string_view content, Visit visit)
{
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
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), time);
            if (ec == std::errc{} && end == value.data() + value.size())
                seen.emplace(number, time);
            return;
        }
        const int number = number_in(line->key, binding_prefix);
        if (number == 0 || std::any_of(bindings.begin(), bindings.end(),
                                       [&](const PortBinding& b) { return b.number == number; }))
            return;
        std::string id = settings_decode_value(line->value);
        const bool present = !id.empty() && ::access(id.c_str(), F_OK) == 0;
        bindings.push_back(PortBinding{number, std::move(id), present, std::nullopt});
    });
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
    char buffer[PATH_MAX];
    if (::realpath((sys_tty + "/device").c_str(), buffer) == nullptr)
        return "";
    for (std::string dir = buffer; dir.size() > std::string_view("/sys/devices").size();
         dir.erase(dir.rfind('/'))) {
        const std::string vendor = read_first_line(dir + "/idVendor");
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
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// Serial devices are the tty class entries backed by a device; a ttyS whose
// UART type is unknown (0) is a placeholder the 8250 driver always makes.
std::vector<SerialDevice> present_devices()
{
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
            if (type.empty() || type == "0")
                continue;
            ttys_index = std::atoi(name.c_str() + 4);
        }
        const std::string path = "/dev/" + name;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        std::string stable_id = path;
        for (const auto& [device, link] : by_id)
            if (device == path)
                stable_id = link;
        devices.push_back(SerialDevice{path, stable_id, ttys_index, ttys_index < 0 ? usb_identity(sys) : ""});
    }
    ::closedir(dir);
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

void make_folder_for(const std::string& file)
{
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
        ::mkdir(file.substr(0, slash).c_str(), 0700);
}

// The file again with table's bindings; other lines (comments) are kept.
bool write_table(const std::string& file, std::string_view old_content, const std::vector<PortBinding>& table)
{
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
    for (const PortBinding& b : table) {
        const std::string number = std::to_string(b.number);
        content += settings_format_line(std::string(binding_prefix) + number, b.id);
        if (b.last_seen)
            content += settings_format_line(std::string(seen_prefix) + number, std::to_string(*b.last_seen));
        if (!b.usb_id.empty())
            content += settings_format_line(std::string(usb_prefix) + number, b.usb_id);
    }
    make_folder_for(file);
    return file_replace_contents(file, content) == 0;
}

PortTime time_now()
{
    return static_cast<PortTime>(std::time(nullptr));
}

std::mutex& table_lock = *new std::mutex;

std::map<int, std::string> current_ports()
{
    std::lock_guard lock(table_lock);
    const auto file = ports_file();
    const std::string content = file ? read_text_file(*file) : std::string();
    const PortAssignment assignment = assign_port_numbers(present_devices(), parse_table(content), time_now());
    if (file && assignment.table_changed)
        write_table(*file, content, assignment.table);
    return assignment.ports;
}

bool bind_port(int number, const std::string& path)
{
    std::lock_guard lock(table_lock);
    const auto file = ports_file();
    if (!file)
        return false;
    const std::string content = read_text_file(*file);
    std::vector<PortBinding> table = parse_table(content);
    std::erase_if(table, [&](const PortBinding& b) { return b.number == number; });
    table.push_back(PortBinding{number, path, true, time_now()});
    std::sort(table.begin(), table.end(),
              [](const PortBinding& a, const PortBinding& b) { return a.number < b.number; });
    return write_table(*file, content, table);
}

// ---- line settings -------------------------------------------------------

speed_t speed_for(int baud)
{
    static const std::pair<int, speed_t> speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (const auto& [rate, speed] : speeds)
        if (rate == baud)
            return speed;
    return B0;
}

bool set_line(int fd, int baud, int byte_size, int stop_bits, int parity)
{
    const speed_t speed = speed_for(baud);
    if (speed == B0 || byte_size < 5 || byte_size > 8 || stop_bits < 0 || stop_bits > 2 || parity < 0 || parity > 4)
        return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[byte_size - 5];
    if (stop_bits != 0)
        t.c_cflag |= CSTOPB;
    switch (parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return false;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Canonical input ending lines at CR (and, always, LF), with every other
// special character off so that no byte of the receiver's is taken as an
// edit; or raw input again.
bool set_line_mode(int fd, bool lines)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    t.c_lflag &= ~(ECHO | ECHONL | ISIG | IEXTEN | ICANON);
    if (lines) {
        t.c_lflag |= ICANON;
        for (const int c : {VEOF, VERASE, VKILL, VEOL2, VWERASE, VREPRINT, VLNEXT})
            t.c_cc[c] = _POSIX_VDISABLE;
        t.c_cc[VEOL] = '\r';
    } else {
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// ---- waking a line wait ------------------------------------------------

// A line wait sits in TIOCMIWAIT, which has no time-out and ignores the
// descriptor being closed: a signal to the waiting thread ends it.
int wake_signal()
{
    return SIGRTMIN + 5;
}

void ignore_wake(int) {}

void install_wake_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = ignore_wake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the ioctl must return EINTR
        ::sigaction(wake_signal(), &action, nullptr);
    });
}

// A timer that signals this thread at the deadline and every 20 ms after it,
// so that a signal that came just before the ioctl blocked costs 20 ms, not
// a hang.
class WakeTimer {
public:
    explicit WakeTimer(int timeout_ms)
    {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wake_signal();
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
            return;
        created_ = true;
        itimerspec spec{};
        const int first = std::max(timeout_ms, 1);
        spec.it_value.tv_sec = first / 1000;
        spec.it_value.tv_nsec = (first % 1000) * 1000000L;
        spec.it_interval.tv_nsec = 20 * 1000000L;
        ok_ = ::timer_settime(timer_, 0, &spec, nullptr) == 0;
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;
    ~WakeTimer()
    {
        if (created_)
            ::timer_delete(timer_);
    }
    bool ok() const { return ok_; }

private:
    timer_t timer_{};
    bool created_ = false;
    bool ok_ = false;
};

bool line_counts(int fd, serial_icounter_struct& counts)
{
    return ::ioctl(fd, TIOCGICOUNT, &counts) == 0;
}

bool counts_differ(const serial_icounter_struct& a, const serial_icounter_struct& b, bool cts)
{
    return cts ? a.cts != b.cts : a.dsr != b.dsr;
}

// Ports whose driver counts no line changes: the level, looked at every
// millisecond.
int wait_by_level(PortHandle& port, int line, Clock::time_point deadline, LineEdge* edge)
{
    int before = 0;
    if (::ioctl(port.fd.get(), TIOCMGET, &before) != 0)
        return -1;
    while (Clock::now() < deadline) {
        if (port.closed)
            return -1;
        ::usleep(1000);
        int now = 0;
        if (::ioctl(port.fd.get(), TIOCMGET, &now) != 0)
            return -1;
        if ((now ^ before) & line) {
            if (edge != nullptr)
                *edge = LineEdge{system_clock_now_100ns(), (now & line) != 0};
            return 1;
        }
    }
    return 0;
}

// Ends every call pending on a port taken out of its slot and returns when
// all have: the descriptor is closed then. A line wait keeps being signalled,
// as one signal may come between its last look at the port and the ioctl.
void close_port(std::shared_ptr<PortHandle> port)
{
    port->closed = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(port->wake_fd.get(), &one, sizeof one);
    // Out of its slot the port gains no users, so the count only falls.
    while (port.use_count() > 1) {
        {
            std::lock_guard lock(port->waiters_lock);
            for (const pthread_t waiter : port->line_waiters)
                ::pthread_kill(waiter, wake_signal());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A pseudo-terminal keeps its exclusive mode while its other side is
    // open: the next program (the service after the set-up) could not open it.
    ::ioctl(port->fd.get(), TIOCNXCL);
}

}  // namespace

void com_init_events()
{
    install_wake_handler();
    for (int slot = 0; slot < com_slot_count; ++slot)
        com_close(slot);
}

int com_open(int slot, int port_number, int baud_rate, int byte_size, int stop_bits, int parity)
{
    if (slot < 0 || slot >= com_slot_count)
        return failed(0, 0);
    com_close(slot);
    const auto ports = current_ports();
    const auto found = ports.find(port_number);
    if (found == ports.end())
        return failed(ENOENT, 0);

    UniqueFd fd(::open(found->second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return failed(errno, 0);
    // A port is used by one program at a time, as on Windows: a second copy
    // of the program finds it busy.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return failed(errno, 0);
    ::ioctl(fd.get(), TIOCEXCL);
    if (!set_line(fd.get(), baud_rate, byte_size, stop_bits, parity))
        return failed(errno, 0);
    const int asserted = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd.get(), TIOCMBIS, &asserted);
    ::tcflush(fd.get(), TCIOFLUSH);

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return failed(errno, 0);
    auto port = std::make_shared<PortHandle>(std::move(fd), std::move(wake));
    port->baud = baud_rate;
    std::shared_ptr<PortHandle> previous;
    {
        std::lock_guard lock(slots_lock);
        previous = std::exchange(slots[slot], port);
    }
    // Opened in the slot by another thread meanwhile.
    if (previous)
        close_port(std::move(previous));
    return 1;
}

void com_close(int slot)
{
    if (slot < 0 || slot >= com_slot_count)
        return;
    std::lock_guard close_lock(com_close_lock);
    std::shared_ptr<PortHandle> port;
    {
        std::lock_guard lock(slots_lock);
        port = std::exchange(slots[slot], nullptr);
    }
    if (port)
        close_port(std::move(port));
}

int com_read(int slot, void* buffer, int count)
{
    const auto port = port_in(slot);
    if (!port) {
        debug_trace("read err=%d handle=0x%x\n", EBADF, 0u);
        return failed(EBADF, -1);
    }
    if (count <= 0)
        return 0;
    pollfd fds[2] = {{port->fd.get(), POLLIN, 0}, {port->wake_fd.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, port->line_mode ? com_pause_ms(port->baud) : -1);
    if (port->closed)
        return failed(ECANCELED, -1);
    if (ready < 0)
        return errno == EINTR ? 0 : failed(errno, -1);
    if (ready == 0) {
        // The burst is over, or a line does not end: what came of it becomes
        // readable, and the next byte wakes the reader at once.
        if (!set_line_mode(port->fd.get(), false)) {
            // A device that went fails the next read too; anything else
            // leaves the bytes to the next line's end.
            return com_error_means_removed(errno) ? failed(errno, -1) : 0;
        }
        port->line_mode = false;
    } else if (fds[0].revents == 0) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    int total = 0;
    // A canonical read hands over one line at a time.
    while (total < count) {
        const ssize_t n = ::read(port->fd.get(), bytes + total, static_cast<std::size_t>(count - total));
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (total > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)) || ready == 0)
            break;
        // Readable but nothing to read: the device hung up (unplugged, closed).
        const int error = n == 0 ? EIO : errno;
        debug_trace("read err=%d handle=0x%x\n", error, static_cast<unsigned>(port->fd.get()));
        return failed(error, -1);
    }
    if (total > 0 && !port->line_mode && !port->lines_refused) {
        // A driver that takes no canonical input is read a byte at a time.
        port->line_mode = set_line_mode(port->fd.get(), true);
        port->lines_refused = !port->line_mode;
    }
    return total;
}

int com_last_error()
{
    return last_error;
}

bool com_error_means_removed(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

int com_write(int slot, const void* buffer, int count)
{
    const auto port = port_in(slot);
    if (!port || count < 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(count * 150LL + 50);
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
        const ssize_t n = ::write(port->fd.get(), p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return 0;
        pollfd fds[2] = {{port->fd.get(), POLLOUT, 0}, {port->wake_fd.get(), POLLIN, 0}};
        const int wait = remaining_ms(deadline);
        if (wait == 0 || ::poll(fds, 2, wait) == 0 || port->closed)
            return 0;
    }
    return 1;
}

int com_wait_line_change(int slot, int use_cts, int timeout_ms)
{
    return com_wait_line_edge(slot, use_cts, timeout_ms, nullptr);
}

int com_wait_line_edge(int slot, int use_cts, int timeout_ms, LineEdge* edge)
{
    const auto port = port_in(slot);
    if (!port)
        return -1;
    const bool cts = use_cts != 0;
    const int line = cts ? TIOCM_CTS : TIOCM_DSR;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));

    // The level and the count from one moment: the level after an edge is
    // then known from the count, even when the pulse is over before this
    // thread runs again.
    serial_icounter_struct before{};
    int level = 0;
    for (int tries = 0;; ++tries) {
        if (!line_counts(port->fd.get(), before))
            return wait_by_level(*port, line, deadline, edge);
        serial_icounter_struct again{};
        if (::ioctl(port->fd.get(), TIOCMGET, &level) != 0 || !line_counts(port->fd.get(), again))
            return -1;
        if (!counts_differ(before, again, cts) || tries == 3)
            break;
    }

    install_wake_handler();
    const LineWaiter registered(*port);
    WakeTimer timer(timeout_ms);
    const auto report = [&](const serial_icounter_struct& now, std::int64_t at) {
        if (edge != nullptr) {
            const unsigned changes = static_cast<unsigned>(cts ? now.cts - before.cts : now.dsr - before.dsr);
            edge->time_100ns = at;
            edge->active = (changes % 2 == 1) != ((level & line) != 0);
        }
        return 1;
    };
    while (timer.ok()) {
        if (port->closed)
            return -1;
        serial_icounter_struct now{};
        if (!line_counts(port->fd.get(), now))
            return -1;
        // A change before the wait began: its moment is not known better.
        if (counts_differ(before, now, cts))
            return report(now, system_clock_now_100ns());
        if (Clock::now() >= deadline)
            return 0;
        const bool waited = ::ioctl(port->fd.get(), TIOCMIWAIT, line) == 0;
        const std::int64_t at = system_clock_now_100ns();
        if (!waited && errno != EINTR)
            return -1;
        if (waited && !port->closed && line_counts(port->fd.get(), now) && counts_differ(before, now, cts))
            return report(now, at);
    }
    return -1;
}

std::string com_port_device(int port_number)
{
    const auto ports = current_ports();
    const auto found = ports.find(port_number);
    return found == ports.end() ? std::string() : found->second;
}

int com_list_ports(std::int16_t* ports)
{
    int count = 0;
    for (const auto& [number, path] : current_ports()) {
        if (count == com_max_ports)
            break;
        ports[count++] = static_cast<std::int16_t>(number);
    }
    return count;
}

bool com_bind_port(int port_number, const std::string& path)
{
    if (port_number < 1 || port_number > SHRT_MAX || path.empty())
        return false;
    return bind_port(port_number, path);
}
