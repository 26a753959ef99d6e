// undone_steps: the offset after a step, against the step.
#include "clock/undone_steps.h"

#include <cmath>

void undone_watch_step(UndoneWatch& watch, std::int64_t unix_ms, double step_ms)
{
    watch.armed = std::fabs(step_ms) >= undone_least_step_ms;
    watch.step_at_ms = unix_ms;
    watch.step_ms = step_ms;
}

bool undone_watch_offset(UndoneWatch& watch, std::int64_t unix_ms, double offset_ms)
{
    if (!watch.armed)
        return false;
    if (unix_ms - watch.step_at_ms > undone_within_ms || unix_ms < watch.step_at_ms) {
        watch.armed = false;
        return false;
    }
    // The step left the offset near 0; taking it back moves the offset
    // against the step's direction.
    if (-offset_ms * watch.step_ms < watch.step_ms * watch.step_ms / 2)
        return false;
    watch.armed = false;
    return true;
}
