// clock_values: the plain values of the clock that the shared state holds
// beside the clock's own code: a moment as a day number, why a set failed,
// the 1PPS edge chosen.
#pragma once

// Days since 2000-01-01 12:00:00 on the local wall clock, the time of day as
// the fraction: the astronomical Julian Date minus 2451545.0. Users take -1.0
// for none or never and 0.0 for the next start-up.
using DayNumber = double;

// Why the clock could not be set, for the user: each asks for a different remedy.
enum class ClockFailure {
    none,
    not_permitted,    // no right to set the clock, and no one to ask
    network_time_on,  // timedated refuses while network time synchronisation is on
    not_authorised,   // polkit said no
    no_timedated,     // the bus has no timedated
    timedated_down,   // timedated is there but did not start, or gave no answer in time
    no_bus,           // no system bus
    failed,           // anything else
};

// Settings key "pps_edge": which change of the 1PPS line marks the second.
enum class PpsEdgeChoice { automatic = 0, leading = 1, trailing = 2 };
