// status_texts: what the page and the tray's tooltip say of the receiver
// and the clock, translated.
#pragma once

#include "clock/precision.h"
#include "clock/system_clock.h"

#include <string>

// The live offset as the page and the tray show it: "+0.213 s" or
// "+0.042 ms" (under 10 ms), translated, and its colour by size (none while
// the offset is unknown).
struct OffsetShown {
    std::string text;
    const char* colour;
};
OffsetShown live_offset_shown(const LiveOffset& offset);

// "Receiver disconnected: waiting for COM3", translated, while the reader
// waits for its receiver to come back; empty while it is there.
std::string receiver_away_text();

// Why the clock was not set and what to do about it, translated, for the
// page's status line; the short form for the tray's tooltip. Empty for none.
std::string clock_failure_text(ClockFailure failure);
const char* clock_failure_tip(ClockFailure failure);
