// ntp_feed: the samples the analysis thread hands to the NTP server through
// its shared-memory reference clock while "Feed the time server" is on.
#pragma once

#include "clock/ntp_shm.h"

#include <cstdint>
#include <string>

// Which of the two units, counted from the first ("feed_first_unit", 0).
enum class FeedUnit { nmea = 0, pps = 1 };

// Precisions (log2 s) the server is told.
inline constexpr int feed_precision_nmea = -1;
inline constexpr int feed_precision_nmea_calibrated = -10;
inline constexpr int feed_precision_pps = -20;

// Attaches both units now, so that they exist before the time server
// starts (a service calls it before it says it is ready).
void ntp_feed_open();

// Every 10 s at most: an attached segment removed or replaced (ipcrm, a
// server that made a new one) is followed to the unit's current one, one
// whose owner or mode became unacceptable is let go, a refused or absent
// one is tried again. Any thread; publishing does it too.
void ntp_feed_look_again();

// Analysis thread: one sample per second and unit (a second already
// published is skipped). Attaches the segment on first use; a refusal is
// said once per change.
void ntp_feed_publish(FeedUnit unit, const NtpSample& sample);

// The feed was turned off or the thread stops: segments let go.
void ntp_feed_close();

struct FeedUnitStatus {
    int unit;              // the segment's number
    bool attached;
    std::string refusal;   // why not attached, when it was tried
    std::uint64_t samples;
    std::int64_t last_received_100ns;  // 0 before the first
    int readers;           // other processes attached when last looked at; -1 unknown
};

FeedUnitStatus ntp_feed_status(FeedUnit unit);
