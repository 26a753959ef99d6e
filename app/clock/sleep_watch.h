// sleep_watch: notices that the machine slept. The monotonic clock stands
// still during sleep while the realtime clock goes on, so after a resume the
// realtime clock has jumped against it.
#pragma once

#include <cstdint>
#include <optional>

// A jump larger than this, beyond the program's own steps, is a resume.
inline constexpr std::int64_t sleep_jump_100ns = 2 * 10000000LL;

struct SleepWatch {
    std::optional<std::int64_t> difference;  // realtime minus monotonic, last look
    std::int64_t own_steps = 0;              // the program's steps up to then
};

// One look: difference is realtime minus monotonic now, own_steps the sum of
// the program's own steps so far. The jump beyond them when it is a resume.
std::optional<std::int64_t> sleep_watch_look(SleepWatch& watch, std::int64_t difference, std::int64_t own_steps);

// Around each of the program's own steps of the clock, which are no resume:
// delta is what was stepped (0 when the step failed).
void sleep_watch_step_begin();
void sleep_watch_step_end(std::int64_t delta_100ns);

// Looks at the clocks; on a resume, traces it, has a reader waiting for its
// receiver try at once and returns true (the caller recomputes the schedule).
// GUI thread, at the heartbeat's clock watch.
bool machine_woke_from_sleep();
