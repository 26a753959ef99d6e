// vclock_internal: what the parts of the virtual clock library share.
#pragma once

#include <cerrno>
#include <ctime>

// Interposed and marker symbols; everything else in the library stays hidden.
#define VCLOCK_EXPORT extern "C" __attribute__((visibility("default")))

namespace vclock {

// Looks up the next definitions of the functions below; until it has run,
// they fall back to raw system calls.
void resolve_next_calls() noexcept;

int machine_clock_gettime(clockid_t id, timespec* ts) noexcept;
int next_ioctl(int fd, unsigned long request, void* arg) noexcept;
int next_clock_nanosleep(
    clockid_t id, int flags, const timespec* request, timespec* remain) noexcept;
int next_timespec_get(timespec* ts, int base) noexcept;

// One line on stderr, without stdio: this may run before main or in a
// signal handler.
void warn(const char* what, const char* detail) noexcept;

inline int fail(int error) noexcept
{
    errno = error;
    return -1;
}

// Interposed functions must not leave errno changed by their own bookkeeping.
class ErrnoKeeper {
public:
    ErrnoKeeper() noexcept
        : saved_(errno)
    {
    }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;
    ~ErrnoKeeper() { errno = saved_; }

private:
    int saved_;
};

}  // namespace vclock
