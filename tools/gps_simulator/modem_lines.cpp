// modem_lines: the SimLines mapping and its edge protocol: update, count, stamp, then seq and wake.
#include "modem_lines.h"

#include "../sim_channel.h"
#include "sim_clock.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace {

// The futex wake in set passes seq's address as a plain 32-bit word, which holds only if the
// atomic has exactly the size of a uint32_t and needs no lock; a lock-free atomic also avoids any
// lock held inside one process while another process reads the mapped record.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Maps one TIOCM bit to its log name; any other value, including several bits at once, logs as
// "?".
const char* line_name(std::uint32_t bit)
{
    switch (bit) {
    case TIOCM_CTS:
        return "cts";
    case TIOCM_DSR:
        return "dsr";
    case TIOCM_CD:
        return "dcd";
    case TIOCM_RI:
        return "ri";
    }
    return "?";
}

// Returns the shared edge counter for one line, or null for any other bit; set then still stores
// the lines, the stamp and seq, but counts nothing.
std::atomic<std::uint32_t>* edge_counter(SimLines& shared, std::uint32_t bit)
{
    switch (bit) {
    case TIOCM_CTS:
        return &shared.cts_count;
    case TIOCM_DSR:
        return &shared.dsr_count;
    case TIOCM_CD:
        return &shared.dcd_count;
    case TIOCM_RI:
        return &shared.rng_count;
    }
    return nullptr;
}

}  // namespace

ModemLines::~ModemLines()
{
    // Only the mapping is released; the file and the last values written to it stay on disk.
    if (shared_ != nullptr)
        munmap(shared_, sizeof(SimLines));
}

bool ModemLines::publish(const std::string& path, const std::string& pty_path, std::string& error)
{
    // Uses >= because the copy includes the terminating NUL, so a path of exactly sizeof(pty_path)
    // characters would not fit.
    if (pty_path.size() >= sizeof(SimLines::pty_path)) {
        error = "pty path too long for " + path;
        return false;
    }
    // O_TRUNC followed by ftruncate leaves a zero-filled record of the right size, so magic reads
    // as zero until it is stored last. UniqueFd closes the descriptor on return, and the mapping
    // stays valid after that close.
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd || ftruncate(fd.get(), sizeof(SimLines)) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    void* map = mmap(nullptr, sizeof(SimLines), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) {
        error = path + ": mmap: " + std::strerror(errno);
        return false;
    }
    // Placement new value-initialises the record inside the shared mapping rather than on the
    // heap.
    auto* shared = new (map) SimLines{};
    std::memcpy(shared->pty_path, pty_path.c_str(), pty_path.size() + 1);
    // lines_ may already hold set_initial's level, so a reader sees that level with every edge
    // counter still at zero.
    shared->lines.store(lines_);
    // Magic last: a reader that sees it sees a complete record.
    std::atomic_ref<std::uint32_t>(shared->magic).store(SimLines::magic_value, std::memory_order_release);
    shared_ = shared;
    return true;
}

void ModemLines::move_to(const std::string& pty_path)
{
    if (shared_ == nullptr || pty_path.size() >= sizeof(SimLines::pty_path))
        return;
    // Done before the new port is linked, so no program reads it meanwhile.
    std::memcpy(shared_->pty_path, pty_path.c_str(), pty_path.size() + 1);
}

void ModemLines::set(std::uint32_t bit, bool level)
{
    // Example: with lines_ == TIOCM_CTS, set(TIOCM_CTS, true) computes changed == lines_ and
    // returns, so there is no edge, no wake and no log line.
    const std::uint32_t changed = level ? (lines_ | bit) : (lines_ & ~bit);
    if (changed == lines_)
        return;
    lines_ = changed;
    // One timestamp is used for both the shared stamp and the log line, so the two agree exactly.
    const std::int64_t now = real_now_ns();
    if (shared_ != nullptr) {
        // Lines, counter and stamp are written before seq is incremented, so a waiter that sees
        // seq change and then reads finds the new values.
        shared_->lines.store(changed);
        if (auto* counter = edge_counter(*shared_, bit))
            counter->fetch_add(1);
        shared_->last_edge_real_ns.store(now);
        shared_->seq.fetch_add(1);
        // Not FUTEX_PRIVATE_FLAG: the waiters are in another process.
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&shared_->seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    // The edge is logged even when no record was published, because lines_ changed either way.
    log_.write(std::string("edge ") + line_name(bit) + (level ? " 1 " : " 0 ") + std::to_string(now));
}
