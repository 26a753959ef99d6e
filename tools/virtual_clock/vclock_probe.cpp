// vclock_probe: a second process for the virtual clock tests, which reports
// or sets its clock.
//   vclock_probe get      prints "<machine ns> <program ns> <machine ns>",
//                         read in that order
//   vclock_probe set NS   sets its realtime clock to NS; on failure prints errno
#include "preload_guard.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long ns_of(const timespec& t)
{
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

long long machine_ns()
{
    timespec t{};
    ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &t);  // past the library
    return ns_of(t);
}

}  // namespace

int main(int argc, char** argv)
{
    require_virtual_clock();
    if (argc == 2 && std::strcmp(argv[1], "get") == 0) {
        const long long before = machine_ns();
        timespec program{};
        ::clock_gettime(CLOCK_REALTIME, &program);
        const long long after = machine_ns();
        std::printf("%lld %lld %lld\n", before, ns_of(program), after);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "set") == 0) {
        const long long ns = std::strtoll(argv[2], nullptr, 10);
        const timespec want{static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000};
        if (::clock_settime(CLOCK_REALTIME, &want) != 0) {
            std::printf("%d\n", errno);
            return 1;
        }
        return 0;
    }
    std::fputs("usage: vclock_probe get | set NS\n", stderr);
    return 2;
}
