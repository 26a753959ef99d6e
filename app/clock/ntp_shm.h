// ntp_shm: the shared-memory reference clock that NTP servers read (chrony's
// "refclock SHM", ntpd's driver 28): one segment per unit, each holding the
// latest sample.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

// The published layout; the readers map it by this shape, so no field may move.
struct ShmTime {
    int mode;  // 1: the count/valid protocol
    volatile int count;
    std::time_t clockTimeStampSec;  // the reference's time of the sample
    int clockTimeStampUSec;
    std::time_t receiveTimeStampSec;  // the PC clock then
    int receiveTimeStampUSec;
    int leap;
    int precision;  // log2 seconds
    int nsamples;
    volatile int valid;
    unsigned clockTimeStampNSec;
    unsigned receiveTimeStampNSec;
    int dummy[8];
};

// The segment of a unit is named by 0x4e545030 ("NTP0") plus the unit.
inline constexpr int ntp_shm_key_base = 0x4e545030;

struct NtpSegmentMap;
void ntp_segment_unmap(NtpSegmentMap* map);
using NtpSegment = std::unique_ptr<NtpSegmentMap, void (*)(NtpSegmentMap*)>;

struct NtpSegmentOpened {
    NtpSegment segment{nullptr, ntp_segment_unmap};
    std::string refusal;  // why there is no segment, then how to mend it; empty when there is one
};

// Attaches the unit's segment, creating it owner-only when there is none.
// One already there is used only when it has the published size, both its
// owner and its creator are this user or the system's (root), and nobody
// else may write to it; any other is refused and left as it is.
NtpSegmentOpened ntp_segment_open(int unit);

// The account a service started by root goes on to run as: the segments
// it made on an earlier run are this user's own too.
void ntp_segment_trust_user(const std::string& user);

// What became of an attached segment since: still the unit's and
// acceptable, removed (ipcrm) or replaced by another under the unit's name,
// or changed so that it is refused now.
enum class NtpSegmentFate { kept, removed, replaced, refused };

struct NtpSegmentCheck {
    NtpSegmentFate fate = NtpSegmentFate::kept;
    std::string refusal;  // with refused
    int other_users = -1;  // other processes attached (the server); -1 unknown
};

NtpSegmentCheck ntp_segment_check(const NtpSegment& segment);

ShmTime& ntp_segment_time(const NtpSegment& segment);

struct NtpSample {
    std::int64_t reference_100ns;  // UTC, 100-ns units since 1601
    std::int64_t received_100ns;   // the PC clock at that moment, the same units
    int precision;
};

// Publishes one sample under the count/valid protocol: a reader that sees
// the count change while it reads discards what it read.
void ntp_shm_write(ShmTime& shm, const NtpSample& sample);
