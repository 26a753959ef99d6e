// pps_model: what a run of 1PPS line changes says about the pulse: whether
// it is a pulse at all, and which of its edges is on the second.
#pragma once

#include "clock/precision.h"
#include "gps/serial_port.h"

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr std::int64_t pps_units_per_second = 10000000;  // 100-ns units

// What the changes alone say, whatever the user chose.
struct PulseShape {
    PpsHealth health;
    bool leading;      // the on-time edge makes the line active (assumed for a square wave)
    bool square;
    int active_ms;     // the latest complete phases
    int inactive_ms;
};

// edges: oldest first, the last few seconds' changes, in the time base of
// now. A square wave's on-time edge is not told by the changes alone: it
// is taken as the leading one here (see second_decision).
PulseShape pps_learn(const std::vector<LineEdge>& edges, std::int64_t now);

// The status shown, with the user's choice of edge applied.
PpsStatus pps_status_for(const PulseShape& shape, PpsEdgeChoice choice);

// Whether an edge is of the kind that marks the second.
inline bool pps_edge_on_time(const LineEdge& edge, bool leading)
{
    return edge.active == leading;
}
