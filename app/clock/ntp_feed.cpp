// ntp_feed: segments attached at start or on demand, looked at again every
// few seconds, refusals said once.
#include "clock/ntp_feed.h"

#include "core/app_state.h"
#include "core/debug_trace.h"

#include <array>
#include <chrono>
#include <mutex>

namespace {

constexpr std::int64_t units_per_second = 10000000;
constexpr auto look_again_after = std::chrono::seconds(10);
// Another writer publishes every second: a unit just attached is only
// watched for this long before this program writes to it.
constexpr auto watch_before_writing = std::chrono::seconds(3);

struct UnitFeed {
    NtpSegment segment{nullptr, ntp_segment_unmap};
    // One removed or replaced while the server still reads it: written too
    // until the server lets go (it attaches the new one when it restarts).
    NtpSegment previous{nullptr, ntp_segment_unmap};
    int unit = -1;
    std::string refusal;
    std::chrono::steady_clock::time_point looked{};
    std::int64_t last_second = -1;
    std::uint64_t samples = 0;
    std::int64_t last_received = 0;
    int readers = -1;
    // The count as attached, then as this program left it: another value
    // means another program feeds the unit too.
    int count = 0;
    std::chrono::steady_clock::time_point attached_at{};
    bool tell_attached = false;  // once written to: it was refused as another's before
};

constexpr const char* fed_by_another =
    "another program feeds it (its samples come between this program's); stop that program, or give this "
    "one other units (feed_first_unit)";

std::mutex feeds_lock;
std::array<UnitFeed, 2> feeds;

const char* unit_name(FeedUnit unit)
{
    return unit == FeedUnit::pps ? "1PPS" : "NMEA";
}

void attach(UnitFeed& feed, FeedUnit which)
{
    NtpSegmentOpened opened = ntp_segment_open(feed.unit);
    if (!opened.segment) {
        if (opened.refusal != feed.refusal)
            debug_trace("feed: shared memory unit %d (%s) not used: %s\n", feed.unit, unit_name(which),
                        opened.refusal.c_str());
        feed.refusal = opened.refusal;
        return;
    }
    feed.segment = std::move(opened.segment);
    feed.count = ntp_segment_time(feed.segment).count;
    feed.attached_at = std::chrono::steady_clock::now();
    // After another's, told once it is known to be this program's alone.
    feed.tell_attached = feed.refusal == fed_by_another;
    if (!feed.tell_attached)
        debug_trace("feed: shared memory unit %d (%s) attached\n", feed.unit, unit_name(which));
    feed.refusal.clear();
}

// The segment as it is now: a removed or replaced one is followed, one
// that became unacceptable let go; absent ones are tried again.
void look_at(UnitFeed& feed, FeedUnit which, std::chrono::steady_clock::time_point now)
{
    feed.looked = now;
    if (feed.previous && ntp_segment_check(feed.previous).other_users <= 0) {
        feed.previous.reset();
        debug_trace("feed: the time server let go of the old unit %d (%s)\n", feed.unit, unit_name(which));
    }
    if (!feed.segment) {
        attach(feed, which);
        return;
    }
    const NtpSegmentCheck check = ntp_segment_check(feed.segment);
    feed.readers = check.other_users;
    switch (check.fate) {
    case NtpSegmentFate::kept:
        return;
    case NtpSegmentFate::removed:
    case NtpSegmentFate::replaced:
        debug_trace("feed: shared memory unit %d (%s) was %s\n", feed.unit, unit_name(which),
                    check.fate == NtpSegmentFate::removed ? "removed" : "replaced by another");
        if (check.other_users > 0)
            feed.previous = std::move(feed.segment);
        feed.segment.reset();
        attach(feed, which);
        return;
    case NtpSegmentFate::refused:
        debug_trace("feed: shared memory unit %d (%s) let go: %s\n", feed.unit, unit_name(which),
                    check.refusal.c_str());
        feed.segment.reset();
        feed.refusal = check.refusal;
        return;
    }
}

UnitFeed& feed_of(FeedUnit which)
{
    UnitFeed& feed = feeds[static_cast<int>(which)];
    const int unit = app_state().feed_first_unit + static_cast<int>(which);
    if (feed.unit != unit) {
        feed = UnitFeed{};
        feed.unit = unit;
    }
    return feed;
}

}  // namespace

void ntp_feed_open()
{
    std::lock_guard lock(feeds_lock);
    const auto now = std::chrono::steady_clock::now();
    for (const FeedUnit which : {FeedUnit::nmea, FeedUnit::pps}) {
        UnitFeed& feed = feed_of(which);
        if (!feed.segment)
            look_at(feed, which, now);
    }
}

void ntp_feed_look_again()
{
    std::lock_guard lock(feeds_lock);
    const auto now = std::chrono::steady_clock::now();
    for (const FeedUnit which : {FeedUnit::nmea, FeedUnit::pps}) {
        UnitFeed& feed = feed_of(which);
        if (now - feed.looked >= look_again_after)
            look_at(feed, which, now);
    }
}

void ntp_feed_publish(FeedUnit which, const NtpSample& sample)
{
    std::lock_guard lock(feeds_lock);
    UnitFeed& feed = feed_of(which);
    const auto now = std::chrono::steady_clock::now();
    if (now - feed.looked >= look_again_after)
        look_at(feed, which, now);
    if (!feed.segment)
        return;
    ShmTime& shm = ntp_segment_time(feed.segment);
    // Two writers would hand the server each other's seconds: the one that
    // came later stands aside, and looks again later.
    if (shm.count != feed.count) {
        if (feed.refusal != fed_by_another && !feed.tell_attached)
            debug_trace("feed: shared memory unit %d (%s) not used: %s\n", feed.unit, unit_name(which),
                        fed_by_another);
        feed.refusal = fed_by_another;
        feed.segment.reset();
        return;
    }
    const bool watched = now - feed.attached_at < watch_before_writing;
    const std::int64_t second = sample.reference_100ns / units_per_second;
    if (second == feed.last_second || (watched && !feed.previous))
        return;
    feed.last_second = second;
    if (!watched) {
        ntp_shm_write(shm, sample);
        feed.count = shm.count;
        if (feed.tell_attached)
            debug_trace("feed: shared memory unit %d (%s) attached\n", feed.unit, unit_name(which));
        feed.tell_attached = false;
    }
    if (feed.previous)
        ntp_shm_write(ntp_segment_time(feed.previous), sample);
    ++feed.samples;
    feed.last_received = sample.received_100ns;
}

void ntp_feed_close()
{
    std::lock_guard lock(feeds_lock);
    for (UnitFeed& feed : feeds) {
        if (feed.segment)
            debug_trace("feed: shared memory unit %d let go\n", feed.unit);
        feed = UnitFeed{};
    }
}

FeedUnitStatus ntp_feed_status(FeedUnit which)
{
    std::lock_guard lock(feeds_lock);
    const UnitFeed& feed = feeds[static_cast<int>(which)];
    const int unit = feed.unit >= 0 ? feed.unit : app_state().feed_first_unit + static_cast<int>(which);
    return {unit, static_cast<bool>(feed.segment), feed.refusal, feed.samples, feed.last_received,
            feed.segment ? feed.readers : -1};
}
