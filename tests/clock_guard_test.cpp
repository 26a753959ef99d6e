// The clock guard of this test binary's main: every way to set the clock is
// refused, the program's own step included, while reads stay open. Each
// attempt leaves the clock as it is even where the guard would let it
// through: an invalid time (refused as such by the kernel) or a step of zero.
#include "clock/system_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

// One suite name per binary that compiles this, so that ctest's names stay unique.
#ifndef CLOCK_GUARD_SUITE
#define CLOCK_GUARD_SUITE ClockGuard
#endif

namespace {

int step_by_zero(const std::function<int(timex*)>& call)
{
    timex tx{};
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    return call(&tx);
}

TEST(CLOCK_GUARD_SUITE, EverySetIsRefusedAndReadsStayOpen)
{
    struct Case {
        const char* what;
        std::function<int()> attempt;
    };
    const Case cases[] = {
        // Straight to the kernel: the C library turns an invalid time away itself.
        {"clock_settime", [] {
             const timespec invalid{0, -1};
             return static_cast<int>(::syscall(SYS_clock_settime, CLOCK_REALTIME, &invalid));
         }},
        {"settimeofday", [] {
             const timeval invalid{0, -1};
             return static_cast<int>(::syscall(SYS_settimeofday, &invalid, nullptr));
         }},
        {"adjtimex step", [] { return step_by_zero([](timex* tx) { return ::adjtimex(tx); }); }},
        {"clock_adjtime step",
         [] { return step_by_zero([](timex* tx) { return ::clock_adjtime(CLOCK_REALTIME, tx); }); }},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(c.attempt(), -1) << c.what;
        EXPECT_EQ(errno, EPERM) << c.what;
    }
    // The program's step falls back on systemd-timedated, which is not reached either.
    ClockFailure why = ClockFailure::none;
    EXPECT_FALSE(system_clock_step_100ns(0, &why));
    EXPECT_NE(why, ClockFailure::none);

    timex read{};
    EXPECT_GE(::adjtimex(&read), 0) << "a read must still be answered";
}

}  // namespace
