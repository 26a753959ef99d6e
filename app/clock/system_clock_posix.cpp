// system_clock on Linux: CLOCK_REALTIME, and SCHED_FIFO for the calling thread;
// a relative step through systemd-timedated for a program without the right
// to set the clock.
#include "clock/system_clock.h"

#include "clock/timedated_posix.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/timex.h>
#include <time.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_difference = 11644473600LL;

thread_local int saved_policy = -1;
thread_local sched_param saved_param{};

}  // namespace

bool system_clock_set_100ns(std::int64_t time)
{
    std::int64_t seconds = time / 10000000LL;
    std::int64_t rest = time % 10000000LL;
    if (rest < 0) {
        rest += 10000000LL;
        seconds -= 1;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds - epoch_difference);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

bool system_clock_raise_priority()
{
    if (pthread_getschedparam(pthread_self(), &saved_policy, &saved_param) != 0) {
        saved_policy = -1;
        return false;
    }
    sched_param top{};
    top.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) == 0)
        return true;
    // Without CAP_SYS_NICE, as high as the real-time limit lets anyone go
    // (the service's unit grants one).
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return false;
    top.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(top.sched_priority)));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) == 0;
}

std::string system_clock_failure_words()
{
    return timedated_failure_words();
}

void system_clock_restore_priority()
{
    if (saved_policy < 0)
        return;
    pthread_setschedparam(pthread_self(), saved_policy, &saved_param);
    saved_policy = -1;
}

bool system_clock_step_100ns(std::int64_t delta, ClockFailure* why)
{
    timex tx{};
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    std::int64_t seconds = delta / 10000000LL;
    std::int64_t rest = delta % 10000000LL;
    if (rest < 0) {
        rest += 10000000LL;
        seconds -= 1;
    }
    tx.time.tv_sec = static_cast<time_t>(seconds);
    tx.time.tv_usec = static_cast<suseconds_t>(rest * 100);  // nanoseconds with ADJ_NANO
    if (::clock_adjtime(CLOCK_REALTIME, &tx) >= 0)
        return true;
    if (errno != EPERM) {
        if (why != nullptr)
            *why = ClockFailure::failed;
        return false;
    }
    // Without CAP_SYS_TIME of its own the program asks timedated, which
    // steps by the same delta relative to the clock when it sets it. To the
    // nearest microsecond, its unit.
    const std::int64_t delta_us = delta >= 0 ? (delta + 5) / 10 : -((-delta + 5) / 10);
    const ClockFailure failure = timedated_step_us(delta_us);
    if (why != nullptr)
        *why = failure;
    return failure == ClockFailure::none;
}

bool system_clock_synchronised(int max_error_ms)
{
    timex tx{};
    const int state = ::adjtimex(&tx);
    return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0
        && tx.maxerror <= static_cast<long>(max_error_ms) * 1000;
}
