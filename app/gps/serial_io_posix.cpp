// serial_port on Linux, the line and its bytes: the slots of open ports,
// termios settings with the switch between raw input and whole lines, reads
// and writes in poll() with an eventfd that com_close wakes them through.
#include "gps/serial_port.h"
#include "gps/serial_port_posix.h"

#include "core/debug_trace.h"
#include "core/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

std::mutex& slots_lock = *new std::mutex;
std::shared_ptr<PortHandle>* const slots = new std::shared_ptr<PortHandle>[com_slot_count];
std::mutex& com_close_lock = *new std::mutex;

}  // namespace

std::shared_ptr<PortHandle> port_in(int slot)
{
    if (slot < 0 || slot >= com_slot_count)
        return nullptr;
    std::lock_guard lock(slots_lock);
    return slots[slot];
}

namespace {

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
        wake_line_waiters(*port);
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
