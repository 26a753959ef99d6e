// sim_clock: reading and sleeping on the machine clock, which the simulator never sets.
#include "sim_clock.h"

#include <cerrno>
#include <ctime>

std::int64_t real_now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
}

void sleep_until_real_ns(std::int64_t deadline)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(second_floor_ns(deadline) / ns_per_second);
    ts.tv_nsec = static_cast<long>(deadline - second_floor_ns(deadline));
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
