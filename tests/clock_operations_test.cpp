// The three clock operations on the program's own (virtual) clock: set from
// a fix, round to the second, shift by milliseconds.
#include "clock/clock_correction.h"
#include "clock/system_clock.h"

#include "fix_support.h"

#include "../tools/virtual_clock/program_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::int64_t ms_ns = 1000000;
constexpr std::int64_t second_ns = 1000 * ms_ns;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_difference = 11644473600LL;

VirtualClock& clock_file()
{
    static VirtualClock* clock = map_program_clock();
    if (clock == nullptr)
        std::abort();
    return *clock;
}

class ClockOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_file().refuse_set = 0;
        clock_file().offset_ns = 0;
        sets_before = clock_file().set_count;
    }
    void TearDown() override { clock_file().offset_ns = 0; }

    // The program's clock made to read within 0.1 ms of fraction_ns past a
    // whole second now.
    static void place_in_second(std::int64_t fraction_ns)
    {
        const std::int64_t now = machine_now_ns();
        clock_file().offset_ns = fraction_ns - now % second_ns;
    }

    std::int64_t last_set() const { return clock_file().last_set_value_ns; }
    std::uint32_t sets() const { return clock_file().set_count - sets_before; }

    std::uint32_t sets_before = 0;
};

TEST_F(ClockOperations, RoundsToTheNearestSecondWithHalfGoingDown)
{
    struct Case {
        std::int64_t fraction_ns;
        int whole_seconds_on;  // from the second the clock was in
    };
    // Half a millisecond clear of each boundary, so that the time the call
    // takes cannot cross it.
    const Case cases[] = {{250 * ms_ns + ms_ns / 2, 0}, {500 * ms_ns + ms_ns / 4, 0}, {501 * ms_ns + ms_ns / 4, 1},
                          {999 * ms_ns + ms_ns / 4, 1}, {1 * ms_ns / 4, 0}};
    for (const Case& c : cases) {
        const std::uint32_t before = sets();
        place_in_second(c.fraction_ns);
        const std::int64_t second = program_now_ns() / second_ns;
        round_clock_to_second();
        if (c.fraction_ns < ms_ns) {
            EXPECT_EQ(sets(), before) << c.fraction_ns << ": already on the second";
            continue;
        }
        ASSERT_EQ(sets(), before + 1) << c.fraction_ns;
        EXPECT_EQ(last_set(), (second + c.whole_seconds_on) * second_ns) << c.fraction_ns;
    }
}

TEST_F(ClockOperations, ShiftMovesByWholeMillisecondsBothWays)
{
    for (const std::int64_t delta : {1234LL, -1234LL, 86400000LL, -1LL}) {
        const std::int64_t machine_before = machine_now_ns();
        const std::int64_t before_ms = program_now_ns() / ms_ns;
        ASSERT_EQ(shift_clock_ms(delta), 0) << delta;
        const std::int64_t after_ms = program_now_ns() / ms_ns;
        // However long the call took (a loaded machine may stop it for ms),
        // the clock moved by delta and nothing more.
        const std::int64_t took_ms = (machine_now_ns() - machine_before) / ms_ns;
        EXPECT_EQ(last_set() % ms_ns, 0) << delta;
        EXPECT_GE(last_set() / ms_ns, before_ms + delta) << delta;
        EXPECT_LE(last_set() / ms_ns, after_ms) << delta;
        EXPECT_LE(after_ms - (before_ms + delta), took_ms + 2) << delta;
    }
    clock_file().refuse_set = 1;
    const std::int64_t offset = clock_file().offset_ns;
    EXPECT_EQ(shift_clock_ms(5000), -1);
    EXPECT_EQ(clock_file().offset_ns, offset);
}

TEST_F(ClockOperations, SetFromAFixWritesItsMomentOrNothing)
{
    // Today, at the fix's time of day, with the date of its own second.
    const std::int64_t now_100ns = system_clock_now_100ns();
    const UtcTime today = utc_from_100ns(now_100ns);
    const GpsFix fix = fix_at(today.hour, today.minute, today.second, 420, {today.year, today.month, today.day},
                              (today.hour * 60 + today.minute) * 60 + today.second);
    const std::int64_t expected_100ns =
        *utc_to_100ns(UtcTime{today.year, today.month, today.day, today.hour, today.minute, today.second, 420});
    const std::int64_t expected_ns = (expected_100ns / 10000000 - epoch_difference) * second_ns + 420 * ms_ns;

    ASSERT_NE(set_clock_from_fix(fix), 0);
    EXPECT_EQ(last_set(), expected_ns);
    EXPECT_EQ(sets(), 1u);

    // Refused by the system: nothing written, 0.
    clock_file().refuse_set = 1;
    EXPECT_EQ(set_clock_from_fix(fix), 0);
    clock_file().refuse_set = 0;
    // Refused by its own rules: a leap second, a date decades on.
    GpsFix leap = fix;
    leap.second = 60;
    EXPECT_EQ(set_clock_from_fix(leap), 0);
    GpsFix far = fix;
    far.year = static_cast<std::int16_t>(today.year + 40);
    EXPECT_EQ(set_clock_from_fix(far), 0);
    EXPECT_EQ(sets(), 1u);
}


// The 1PPS watch and the step ask for real-time priority: without the
// right to it, as high as the real-time limit allows (the service's unit
// sets one), and false where there is none.
TEST(RealTimePriority, UpToTheLimitWithoutPrivilege)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the right up";
    for (const rlim_t limit : {rlim_t{10}, rlim_t{0}}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Where not even root may, the system has no real-time time to give.
            sched_param probe{1};
            if (::sched_setscheduler(0, SCHED_FIFO, &probe) != 0)
                ::_exit(77);
            sched_param normal{0};
            ::sched_setscheduler(0, SCHED_OTHER, &normal);
            const rlimit rt{limit, limit};
            if (::setrlimit(RLIMIT_RTPRIO, &rt) != 0)
                ::_exit(78);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            const bool raised = system_clock_raise_priority();
            sched_param now{};
            const int policy = ::sched_getscheduler(0);
            ::sched_getparam(0, &now);
            system_clock_restore_priority();
            if (raised != (limit > 0))
                ::_exit(1);
            if (raised && (policy != SCHED_FIFO || now.sched_priority != static_cast<int>(limit)))
                ::_exit(2);
            if (!raised && policy != SCHED_OTHER)
                ::_exit(3);
            ::_exit(::sched_getscheduler(0) == SCHED_OTHER ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no real-time scheduling here";
        if (WEXITSTATUS(status) == 78) {
            std::printf("the real-time limit cannot be raised to %d here (no CAP_SYS_RESOURCE)\n",
                        static_cast<int>(limit));
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit << " (1: raised wrongly, 2: wrong priority, "
                                          << "3: policy changed, 4: not restored)";
    }
}

}  // namespace
