// ntp_feed: segments attached on demand, refusals said once.
#include "clock/ntp_feed.h"

#include "core/app_state.h"
#include "core/debug_trace.h"

#include <array>
#include <chrono>
#include <mutex>

namespace {

constexpr std::int64_t units_per_second = 10000000;
constexpr auto retry_after = std::chrono::seconds(10);

struct UnitFeed {
    NtpSegment segment{nullptr, ntp_segment_unmap};
    int unit = -1;
    std::string refusal;
    std::chrono::steady_clock::time_point tried{};
    std::int64_t last_second = -1;
    std::uint64_t samples = 0;
    std::int64_t last_received = 0;
};

std::mutex feeds_lock;
std::array<UnitFeed, 2> feeds;

const char* unit_name(FeedUnit unit)
{
    return unit == FeedUnit::pps ? "1PPS" : "NMEA";
}

}  // namespace

void ntp_feed_publish(FeedUnit which, const NtpSample& sample)
{
    std::lock_guard lock(feeds_lock);
    UnitFeed& feed = feeds[static_cast<int>(which)];
    const int unit = app_state().feed_first_unit + static_cast<int>(which);
    if (feed.unit != unit) {
        feed = UnitFeed{};
        feed.unit = unit;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!feed.segment) {
        if (!feed.refusal.empty() && now - feed.tried < retry_after)
            return;
        feed.tried = now;
        NtpSegmentOpened opened = ntp_segment_open(unit);
        if (!opened.segment) {
            if (opened.refusal != feed.refusal)
                debug_trace("feed: shared memory unit %d (%s) not used: %s\n", unit, unit_name(which),
                            opened.refusal.c_str());
            feed.refusal = opened.refusal;
            return;
        }
        feed.segment = std::move(opened.segment);
        feed.refusal.clear();
        debug_trace("feed: shared memory unit %d (%s) attached\n", unit, unit_name(which));
    }
    const std::int64_t second = sample.reference_100ns / units_per_second;
    if (second == feed.last_second)
        return;
    feed.last_second = second;
    ntp_shm_write(ntp_segment_time(feed.segment), sample);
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
    return {unit, static_cast<bool>(feed.segment), feed.refusal, feed.samples, feed.last_received};
}
