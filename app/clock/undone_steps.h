// undone_steps: a step of the clock that something else took back (a time
// service pulling the clock to its own time), told by the offsets measured
// after it.
#pragma once

#include <cstdint>

// Steps smaller than this are not watched: the offsets of the sentences
// alone wander that much.
inline constexpr double undone_least_step_ms = 20.0;
// How long after a step a return of the offset is laid at another's door.
inline constexpr std::int64_t undone_within_ms = 60 * 60 * 1000;

struct UndoneWatch {
    bool armed = false;
    std::int64_t step_at_ms = 0;
    double step_ms = 0;
};

// After each step of the clock by the program (step_ms, 0 when it was left).
void undone_watch_step(UndoneWatch& watch, std::int64_t unix_ms, double step_ms);

// Each measured offset (PC clock minus GPS time): true, once, when the clock
// has gone back by at least half the last step since it was made.
bool undone_watch_offset(UndoneWatch& watch, std::int64_t unix_ms, double offset_ms);
