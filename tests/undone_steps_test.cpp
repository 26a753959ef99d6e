// A step taken back by another setter of the clock, told from the offsets after it.
#include "clock/undone_steps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Seen {
    std::int64_t after_ms;  // since the step
    double offset_ms;
};

struct UndoneCase {
    const char* what;
    double step_ms;
    std::vector<Seen> offsets;
    int undone_at;  // the index of the offset that tells it, -1 none
};

// Each case steps the clock once at `at`, then feeds offsets in order. `told` records the first
// offset reported. The cases show the rule. A return of at least half the step, against its
// direction, within the hour is told: 180 after −200 is told, and so is −50 after 100. An offset
// in the step's own direction is not told, nor one after 3600000 ms, nor any after a 10 ms or 0 ms
// step.
TEST(UndoneSteps, AReturnOfHalfTheStepWithinTheHourIsToldOnce)
{
    const UndoneCase cases[] = {
        {"pulled back at once", -200, {{1000, 0.1}, {60000, 180}, {61000, 190}}, 1},
        {"pulled back slowly", 300, {{1000, 0}, {600000, -100}, {1200000, -160}, {1800000, -300}}, 2},
        {"half exactly", 100, {{1000, -50}}, 0},
        {"the clock held", -200, {{1000, 0.4}, {3000000, 2}}, -1},
        {"drifting the step's way", -200, {{1000, -150}}, -1},
        {"after the hour", 200, {{3600001, -200}}, -1},
        {"a step too small to watch", 10, {{1000, -10}}, -1},
        {"a step left alone", 0, {{1000, 50}}, -1},
    };
    // A fixed base in milliseconds; every offset's time is this plus `after_ms`.
    constexpr std::int64_t at = 1797156900123;
    for (const UndoneCase& c : cases) {
        UndoneWatch watch;
        undone_watch_step(watch, at, c.step_ms);
        int told = -1;
        int times = 0;
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            if (undone_watch_offset(watch, at + c.offsets[i].after_ms, c.offsets[i].offset_ms)) {
                told = told < 0 ? static_cast<int>(i) : told;
                ++times;
            }
        EXPECT_EQ(told, c.undone_at) << c.what;
        EXPECT_LE(times, 1) << c.what;
    }
}

// A later step replaces the one being watched.
TEST(UndoneSteps, ANewStepWatchesAfresh)
{
    constexpr std::int64_t at = 1797156900123;
    UndoneWatch watch;
    undone_watch_step(watch, at, 100);
    // A step of 0 watches nothing, so the −100 below, which would take back the 100 step, is not
    // told.
    undone_watch_step(watch, at + 5000, 0);
    EXPECT_FALSE(undone_watch_offset(watch, at + 6000, -100)) << "the clock left alone watches nothing";
    undone_watch_step(watch, at + 7000, -80);
    // −80 is the new step's own direction, so it is not told; the +80 after it is.
    EXPECT_FALSE(undone_watch_offset(watch, at + 8000, -80));
    EXPECT_TRUE(undone_watch_offset(watch, at + 9000, 80));
}

}  // namespace
