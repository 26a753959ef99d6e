// next_calls: the libc functions behind the interposed ones, found once with
// dlsym(RTLD_NEXT); raw system calls stand in until then.
#include "vclock_internal.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vclock {
namespace {

    using ClockGettime = int (*)(clockid_t, timespec*);
    using Ioctl = int (*)(int, unsigned long, ...);
    using ClockNanosleep = int (*)(clockid_t, int, const timespec*, timespec*);
    using TimespecGet = int (*)(timespec*, int);

    // Each slot stays null until resolve_next_calls finds its symbol; the wrappers load it with
    // acquire, so a pointer stored by another thread is seen in full.
    std::atomic<ClockGettime> next_clock_gettime_fn{nullptr};
    std::atomic<Ioctl> next_ioctl_fn{nullptr};
    std::atomic<ClockNanosleep> next_clock_nanosleep_fn{nullptr};
    std::atomic<TimespecGet> next_timespec_get_fn{nullptr};

    // When dlsym finds nothing, the slot is left as it was, so its wrapper keeps using the raw
    // system-call fallback.
    template <class Fn> void resolve(std::atomic<Fn>& slot, const char* name) noexcept
    {
        if (void* sym = ::dlsym(RTLD_NEXT, name))
            slot.store(reinterpret_cast<Fn>(sym), std::memory_order_release);
    }

}  // namespace

void resolve_next_calls() noexcept
{
    // dlsym may change errno; the keeper restores it when this function returns.
    ErrnoKeeper keep;
    resolve(next_clock_gettime_fn, "clock_gettime");
    resolve(next_ioctl_fn, "ioctl");
    resolve(next_clock_nanosleep_fn, "clock_nanosleep");
    resolve(next_timespec_get_fn, "timespec_get");
}

int machine_clock_gettime(clockid_t id, timespec* ts) noexcept
{
    // libc's own reaches the vDSO: much faster than the system call.
    if (ClockGettime fn = next_clock_gettime_fn.load(std::memory_order_acquire))
        return fn(id, ts);
    // The raw call returns -1 and sets errno on failure, the same contract as clock_gettime.
    return static_cast<int>(::syscall(SYS_clock_gettime, id, ts));
}

int next_ioctl(int fd, unsigned long request, void* arg) noexcept
{
    if (Ioctl fn = next_ioctl_fn.load(std::memory_order_acquire))
        return fn(fd, request, arg);
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

int next_clock_nanosleep(
    clockid_t id, int flags, const timespec* request, timespec* remain) noexcept
{
    if (ClockNanosleep fn = next_clock_nanosleep_fn.load(std::memory_order_acquire))
        return fn(id, flags, request, remain);
    // clock_nanosleep returns the error rather than setting errno.
    ErrnoKeeper keep;
    // errno is read before the keeper's destructor restores it, so the caller gets the error only
    // as the return value.
    return ::syscall(SYS_clock_nanosleep, id, flags, request, remain) == 0 ? 0 : errno;
}

int next_timespec_get(timespec* ts, int base) noexcept
{
    if (TimespecGet fn = next_timespec_get_fn.load(std::memory_order_acquire))
        return fn(ts, base);
    // With no timespec_get found, this returns 0, which is the standard's failure result.
    return 0;
}

void warn(const char* what, const char* detail) noexcept
{
    // A failed write must not change errno for the interposed call that warned.
    ErrnoKeeper keep;
    char line[512] = "corvanta_vclock: ";
    // The limit keeps room for the newline and the terminating null. With 512 bytes and the
    // 17-byte prefix, at most 493 bytes are appended.
    std::strncat(line, what, sizeof line - std::strlen(line) - 2);
    if (detail != nullptr)
        std::strncat(line, detail, sizeof line - std::strlen(line) - 2);
    std::strcat(line, "\n");
    // Nothing useful to do if stderr is gone.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
}

}  // namespace vclock
