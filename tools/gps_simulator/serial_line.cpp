// serial_line: the byte pacing, with absolute sleeps so that delays never add up.
#include "serial_line.h"

#include "sim_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A port nobody has open keeps nothing, as a real serial port.
bool port_closed(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::int64_t SerialLine::due_ns(std::int64_t start, std::size_t index) const
{
    // 10 bits a byte: start, 8 data, stop.
    return start + static_cast<std::int64_t>(index) * 10 * ns_per_second / baud_;
}

SendOutcome SerialLine::send(std::string_view bytes, std::int64_t earliest, std::size_t mark)
{
    SendOutcome outcome;
    const std::int64_t start = std::max(earliest, free_at_);
    free_at_ = due_ns(start, bytes.size());
    std::size_t next = 0;
    while (next < bytes.size()) {
        if (stop_.load()) {
            outcome.stopped = true;
            free_at_ = real_now_ns();
            return outcome;
        }
        sleep_until_real_ns(due_ns(start, next));
        const std::int64_t now = real_now_ns();
        std::size_t end = next + 1;
        while (end < bytes.size() && due_ns(start, end) <= now)
            ++end;
        const std::size_t count = end - next;
        ssize_t written = -1;
        {
            const std::lock_guard lock(port_mutex_);
            if (fd_ >= 0 && !port_closed(fd_))
                written = ::write(fd_, bytes.data() + next, count);
        }
        if (written != static_cast<ssize_t>(count))
            outcome.lost = true;
        if (mark >= next && mark < end)
            outcome.mark_ns = real_now_ns();
        next = end;
    }
    return outcome;
}

void SerialLine::forget_unread(const std::string& slave_path)
{
    const std::lock_guard lock(port_mutex_);
    // Opening the slave for this does not show as the program's open: the
    // port is hung up again when it closes.
    const int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    tcflush(fd, TCIFLUSH);
    ::close(fd);
}

void SerialLine::attach(int master_fd)
{
    const std::lock_guard lock(port_mutex_);
    fd_ = master_fd;
}
