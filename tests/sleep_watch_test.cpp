// Telling a resume from sleep by the realtime clock's jump against the
// monotonic one, less the program's own steps.
#include "clock/sleep_watch.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t s = 10000000;

// One call to sleep_watch_look: its two inputs, and the jump expected back, or nullopt when none
// is reported.
struct Look {
    std::int64_t difference;
    std::int64_t own_steps;
    std::optional<std::int64_t> jump;
};

struct WatchCase {
    const char* what;
    std::vector<Look> looks;
};

void PrintTo(const WatchCase& c, std::ostream* os)
{
    *os << c.what;
}

class SleepWatchLooks : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SleepWatchLooks, ReportOnlyJumpsBeyondOwnSteps)
{
    // One watch sees every look of a case in order, so earlier looks shape later results; i
    // numbers a failing look.
    SleepWatch watch;
    int i = 0;
    for (const Look& look : GetParam().looks)
        EXPECT_EQ(sleep_watch_look(watch, look.difference, look.own_steps), look.jump) << "look " << i++;
}

// In sleep_beside_an_own_step, a difference of -87 * s against the program's own -90 * s leaves 3
// * s reported. A first look of any size only sets the baseline.
INSTANTIATE_TEST_SUITE_P(
    Cases, SleepWatchLooks,
    ::testing::Values(
        WatchCase{"first_look_only_learns", {{500 * s, 0, std::nullopt}, {500 * s, 0, std::nullopt}}},
        WatchCase{"two_seconds_is_no_sleep", {{0, 0, std::nullopt}, {2 * s, 0, std::nullopt}}},
        WatchCase{"an_hour_asleep", {{0, 0, std::nullopt}, {3600 * s, 0, 3600 * s}, {3600 * s, 0, std::nullopt}}},
        WatchCase{"clock_set_back_by_someone", {{0, 0, std::nullopt}, {-3 * s, 0, -3 * s}}},
        WatchCase{"own_step_is_no_sleep", {{0, 0, std::nullopt}, {-90 * s, -90 * s, std::nullopt}}},
        WatchCase{"sleep_beside_an_own_step", {{0, 0, std::nullopt}, {-87 * s, -90 * s, 3 * s}}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
