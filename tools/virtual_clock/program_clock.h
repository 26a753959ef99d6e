// program_clock: for tests and benchmarks running under the virtual clock,
// the truth (the machine's clock), the program's clock, and the shared state.
#pragma once

#include "../sim_channel.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Past the library: the machine's own clock.
inline std::int64_t machine_now_ns()
{
    timespec ts{};
    ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline std::int64_t program_now_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// A program's clock file (by default this process's, named by
// CORVANTA_VCLOCK), mapped for good; null when there is none.
inline VirtualClock* map_program_clock(const char* path = nullptr)
{
    if (path == nullptr) {
        program_now_ns();  // the library makes this process's file on first use
        path = std::getenv("CORVANTA_VCLOCK");
    }
    const int fd = path != nullptr ? ::open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return nullptr;
    void* map = ::mmap(nullptr, sizeof(VirtualClock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<VirtualClock*>(map);
}
