// precision_state: how the reader, the pulse watcher and the analysis thread
// tell the pages what precision.h shows.
#pragma once

#include "clock/precision.h"

#include <optional>
#include <string>

void precision_set_pps_status(const PpsStatus& status);
void precision_set_live_offset(const LiveOffset& offset);

// The reader opened device: its stored delay becomes the current one, and
// a measurement of another receiver's delay stops.
void precision_port_opened(const std::string& device);
// The receiver fell silent: a measurement stops.
void precision_receiver_silent();

// Once a new second's sentence is in, while a measurement runs: the delay
// as 1PPS and as the synchronised PC clock see it this second, where they
// can; clock_stepped: the PC clock was stepped since the last second, which
// starts a measurement against it again.
void precision_measure_second(std::optional<double> pps_ms, std::optional<double> clock_ms, bool clock_stepped);

// The pulse keeps showing another delay than the stored one: the stored one
// is no longer used, and a measurement starts.
void receiver_delay_mark_stale();

// A square wave's on-time edge as the receiver's known delay decided it;
// none when it is assumed.
void precision_set_square_edge(std::optional<bool> leading);
bool precision_measuring();
