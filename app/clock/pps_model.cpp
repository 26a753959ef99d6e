// pps_model: health and on-time edge of a pulse from its recent changes.
#include "clock/pps_model.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::int64_t ms = pps_units_per_second / 1000;
constexpr std::int64_t silent_after = 1500 * ms;
// Changes of one kind further from a second apart than this are not a
// pulse on the second. Generous: a USB adapter reports line changes in
// its own polling frames, and a busy PC wakes late now and then.
constexpr std::int64_t period_tolerance = 20 * ms;
// Three changes closer together than this are noise, not a pulse.
constexpr std::int64_t flapping_within = 900 * ms;

int to_ms(std::int64_t units)
{
    return static_cast<int>((units + ms / 2) / ms);
}

}  // namespace

PulseShape pps_learn(const std::vector<LineEdge>& edges, std::int64_t now)
{
    PulseShape shape{PpsHealth::unknown, true, false, 0, 0};
    if (edges.empty() || now - edges.back().time_100ns > silent_after) {
        shape.health = PpsHealth::no_pulse;
        return shape;
    }
    // More than two changes within any second.
    for (std::size_t i = 2; i < edges.size(); ++i)
        if (edges[i].time_100ns - edges[i - 2].time_100ns < flapping_within) {
            shape.health = PpsHealth::flapping;
            return shape;
        }
    if (edges.size() < 3)
        return shape;
    for (std::size_t i = 2; i < edges.size(); ++i) {
        const std::int64_t period = edges[i].time_100ns - edges[i - 2].time_100ns;
        if (std::llabs(period - pps_units_per_second) > period_tolerance || edges[i].active != edges[i - 2].active) {
            shape.health = PpsHealth::phase_moving;
            return shape;
        }
    }
    const std::size_t last = edges.size() - 1;
    const std::int64_t last_phase = edges[last].time_100ns - edges[last - 1].time_100ns;
    const std::int64_t phase_before = edges[last - 1].time_100ns - edges[last - 2].time_100ns;
    // The phase between the last two changes has the level the earlier one set.
    const std::int64_t active = edges[last - 1].active ? last_phase : phase_before;
    const std::int64_t inactive = edges[last - 1].active ? phase_before : last_phase;
    shape.active_ms = to_ms(active);
    shape.inactive_ms = to_ms(inactive);
    shape.square = std::llabs(active - inactive) * 10 <= std::max(active, inactive);
    // Which edge of a square wave is nearer the sentences says nothing: a
    // receiver may send them more than half a second late.
    shape.leading = shape.square || active < inactive;
    shape.health = PpsHealth::good;
    return shape;
}

PpsStatus pps_status_for(const PulseShape& shape, PpsEdgeChoice choice)
{
    const bool leading = choice == PpsEdgeChoice::automatic ? shape.leading : choice == PpsEdgeChoice::leading;
    return PpsStatus{shape.health, leading, shape.square, leading ? shape.active_ms : shape.inactive_ms};
}
