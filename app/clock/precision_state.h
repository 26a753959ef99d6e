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
// as 1PPS and as the synchronised PC clock see it this second, where they can.
void precision_measure_second(std::optional<double> pps_ms, std::optional<double> clock_ms);
bool precision_measuring();
