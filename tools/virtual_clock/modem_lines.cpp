// modem_lines: the preloaded ioctl, answering modem-line requests on the
// simulated pseudo-terminal (which has no such lines) from the SimLines file.
#include "shared_file.h"
#include "sim_channel.h"
#include "vclock_internal.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using vclock::ErrnoKeeper;
using vclock::fail;

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t)
        && std::atomic<std::uint32_t>::is_always_lock_free,
    "SimLines::seq must be a plain 32-bit word for futex");

constexpr unsigned int host_driven = TIOCM_DTR | TIOCM_RTS;

std::atomic<SimLines*> attached_lines{nullptr};

// Tried again on each modem request until it works: the simulator may
// create the file after the program has started.
[[gnu::cold]] SimLines* attach_sim_lines() noexcept
{
    ErrnoKeeper keep;
    const char* path = std::getenv("CORVANTA_SIM_LINES");
    if (path == nullptr || *path == '\0')
        return nullptr;
    UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
    struct stat st = {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SimLines)))
        return nullptr;
    Mapping map = Mapping::shared(fd.get(), sizeof(SimLines));
    if (!map
        || std::atomic_ref<std::uint32_t>(map.as<SimLines>()->magic).load(std::memory_order_acquire)
            != SimLines::magic_value)
        return nullptr;
    SimLines* first = nullptr;
    if (attached_lines.compare_exchange_strong(first, map.as<SimLines>()))
        return static_cast<SimLines*>(map.release());  // kept for the process lifetime
    return first;
}

SimLines* sim_lines() noexcept
{
    if (SimLines* lines = attached_lines.load(std::memory_order_acquire))
        return lines;
    return attach_sim_lines();
}

// Compared on every request, not remembered: the program may reopen the
// port, and the simulator may move to another pseudo-terminal.
SimLines* simulating(int fd) noexcept
{
    SimLines* lines = sim_lines();
    if (lines == nullptr)
        return nullptr;
    ErrnoKeeper keep;
    struct stat fd_st = {};
    if (::fstat(fd, &fd_st) != 0 || !S_ISCHR(fd_st.st_mode))
        return nullptr;
    char path[sizeof lines->pty_path];
    std::memcpy(path, lines->pty_path, sizeof path);
    path[sizeof path - 1] = '\0';
    struct stat pty_st = {};
    if (path[0] == '\0' || ::stat(path, &pty_st) != 0 || !S_ISCHR(pty_st.st_mode)
        || pty_st.st_rdev != fd_st.st_rdev)
        return nullptr;
    return lines;
}

bool is_modem_request(unsigned long request) noexcept
{
    switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
    case TIOCGICOUNT:
    case TIOCMIWAIT:
        return true;
    default:
        return false;
    }
}

struct EdgeCounts {
    std::uint32_t cts, dsr, rng, dcd;
};

EdgeCounts edge_counts(const SimLines& lines) noexcept
{
    return {lines.cts_count.load(std::memory_order_acquire),
        lines.dsr_count.load(std::memory_order_acquire),
        lines.rng_count.load(std::memory_order_acquire),
        lines.dcd_count.load(std::memory_order_acquire)};
}

bool any_moved(const EdgeCounts& before, const EdgeCounts& now, unsigned long mask) noexcept
{
    return ((mask & TIOCM_CTS) != 0 && now.cts != before.cts)
        || ((mask & TIOCM_DSR) != 0 && now.dsr != before.dsr)
        || ((mask & TIOCM_RNG) != 0 && now.rng != before.rng)
        || ((mask & TIOCM_CD) != 0 && now.dcd != before.dcd);
}

// TIOCMIWAIT: until a selected line changes, or a signal arrives.
int wait_for_edge(SimLines& lines, unsigned long mask) noexcept
{
    const int saved_errno = errno;
    const EdgeCounts before = edge_counts(lines);
    for (;;) {
        // seq is read before the counters: an edge after this read changes
        // seq, so the futex wait below returns at once instead of missing it.
        const std::uint32_t seq = lines.seq.load(std::memory_order_acquire);
        if (any_moved(before, edge_counts(lines), mask)) {
            errno = saved_errno;
            return 0;
        }
        // Not FUTEX_WAIT_PRIVATE: the simulator wakes us from its own process.
        // With no timeout the kernel restarts the wait after an SA_RESTART
        // handler and fails with EINTR after any other, as the serial driver.
        if (::syscall(SYS_futex, &lines.seq, FUTEX_WAIT, seq, nullptr, nullptr, 0) != 0
            && errno == EINTR)
            return -1;
    }
}

int answer(SimLines& lines, unsigned long request, void* arg) noexcept
{
    if (request == TIOCMIWAIT)
        return wait_for_edge(lines, reinterpret_cast<std::uintptr_t>(arg));
    if (arg == nullptr)
        return fail(EFAULT);
    switch (request) {
    case TIOCMGET: {
        const int state = static_cast<int>(lines.lines.load() | lines.host_lines.load());
        std::memcpy(arg, &state, sizeof state);
        return 0;
    }
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET: {
        int requested = 0;
        std::memcpy(&requested, arg, sizeof requested);
        const unsigned int bits = static_cast<unsigned int>(requested) & host_driven;
        if (request == TIOCMBIS)
            lines.host_lines.fetch_or(bits);
        else if (request == TIOCMBIC)
            lines.host_lines.fetch_and(~bits);
        else
            lines.host_lines.store(bits);
        return 0;
    }
    case TIOCGICOUNT: {
        const EdgeCounts counts = edge_counts(lines);
        serial_icounter_struct icount{};
        icount.cts = static_cast<int>(counts.cts);
        icount.dsr = static_cast<int>(counts.dsr);
        icount.rng = static_cast<int>(counts.rng);
        icount.dcd = static_cast<int>(counts.dcd);
        std::memcpy(arg, &icount, sizeof icount);
        return 0;
    }
    default:
        return fail(EINVAL);
    }
}

}  // namespace

VCLOCK_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (is_modem_request(request))
        if (SimLines* lines = simulating(fd))
            return answer(*lines, request, arg);
    return vclock::next_ioctl(fd, request, arg);
}
