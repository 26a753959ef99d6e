// serial_port on Linux, the modem lines: waiting for a change of CTS or DSR.
// TIOCMIWAIT with the driver's change counters, bounded by a timer signal and
// ended by the same signal from com_close; the level polled every millisecond
// where the driver counts no changes.
#include "gps/serial_port.h"
#include "gps/serial_port_posix.h"

#include "core/pc_clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <linux/serial.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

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

using Clock = std::chrono::steady_clock;

// ---- waking a line wait ------------------------------------------------

// A line wait sits in TIOCMIWAIT, which has no time-out and ignores the
// descriptor being closed: a signal to the waiting thread ends it.
int wake_signal()
{
    return SIGRTMIN + 5;
}

void ignore_wake(int) {}

}  // namespace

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

void wake_line_waiters(PortHandle& port)
{
    std::lock_guard lock(port.waiters_lock);
    for (const pthread_t waiter : port.line_waiters)
        ::pthread_kill(waiter, wake_signal());
}

namespace {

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

}  // namespace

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
