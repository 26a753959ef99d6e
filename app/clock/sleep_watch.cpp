// sleep_watch: the clocks compared at each look.
#include "clock/sleep_watch.h"

#include "clock/system_clock.h"
#include "core/debug_trace.h"
#include "gps/receiver_reader.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::int64_t> own_steps_total{0};
// Odd while a step is under way: a look then could see the step without its count.
std::atomic<unsigned> step_sequence{0};

}  // namespace

std::optional<std::int64_t> sleep_watch_look(SleepWatch& watch, std::int64_t difference, std::int64_t own_steps)
{
    const std::optional<std::int64_t> before = watch.difference;
    // Subtracting the program's own steps since the last look leaves only what moved the clock
    // from outside.
    const std::int64_t stepped = own_steps - watch.own_steps;
    watch.difference = difference;
    watch.own_steps = own_steps;
    // The first look only records a baseline.
    if (!before)
        return std::nullopt;
    // For example, the difference grew by 30 s while the program stepped 5 s: the jump is 25 s,
    // beyond 2 s, so it is taken as a resume.
    const std::int64_t jump = difference - *before - stepped;
    if (std::llabs(jump) <= sleep_jump_100ns)
        return std::nullopt;
    return jump;
}

void sleep_watch_step_begin()
{
    ++step_sequence;
}

void sleep_watch_step_end(std::int64_t delta_100ns)
{
    own_steps_total += delta_100ns;
    ++step_sequence;
}

bool machine_woke_from_sleep()
{
    static SleepWatch watch;
    // The sequence is read before and after both values. An odd value or a change means a step
    // overlapped, so the look is skipped and the watch keeps its older baseline.
    const unsigned sequence = step_sequence;
    if (sequence % 2 != 0)
        return false;
    const std::int64_t difference = system_clock_minus_monotonic_100ns();
    const std::int64_t own_steps = own_steps_total;
    if (step_sequence != sequence)
        return false;
    const auto jump = sleep_watch_look(watch, difference, own_steps);
    if (!jump)
        return false;
    debug_trace("resume: the clock moved %+.1f s against the monotonic clock\n", static_cast<double>(*jump) / 1e7);
    reader_retry_now();
    return true;
}
