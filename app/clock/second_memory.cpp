// second_memory: the analysis thread's bookkeeping of bursts and edges: the
// delays the pulse showed, the stored delay found stale, and each second's
// offset, time server samples and delay samples.
#include "clock/second_memory.h"

#include "clock/ntp_feed.h"
#include "clock/pps_watch.h"
#include "clock/precision_state.h"
#include "clock/second_decision.h"
#include "clock/system_clock.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/history_log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

constexpr int synchronised_max_error_ms = 20;
// Seconds in a row in which the stored delay does not fit the pulse before
// it is taken as stale: one missed edge is not enough.
constexpr int stale_after_seconds = 3;
// The PC clock moved against the monotonic one by more than this between
// two seconds: someone stepped it.
constexpr std::int64_t step_seen_above = 5 * units_per_ms;

std::optional<std::int64_t> learnt_delay(const SecondMemory& memory)
{
    if (memory.learnt.empty() || std::chrono::steady_clock::now() - memory.learnt_at > std::chrono::seconds(10))
        return std::nullopt;
    std::vector<std::int64_t> sorted = memory.learnt;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

}  // namespace

std::optional<std::int64_t> known_delay()
{
    const ReceiverDelay delay = receiver_delay_current();
    if (delay.source == DelaySource::none || delay.stale)
        return std::nullopt;
    return static_cast<std::int64_t>(delay.ms * units_per_ms);
}

PulseSays judge_second(AppState& app, SecondMemory& memory, const Second& second)
{
    PulseSays says;
    if (!app.use_pps)
        return says;
    PpsView view = pps_view();
    says.health = view.shape.health;
    SecondEvidence evidence{second.burst, std::move(view.edges), view.shape,
                            static_cast<PpsEdgeChoice>(app.pps_edge.load()),
                            std::nullopt, known_delay(), learnt_delay(memory)};
    // A clock that follows this program's own samples would only agree with it.
    if (!app.feed_time_server && system_clock_synchronised(synchronised_max_error_ms))
        evidence.clock_delay = second.burst + system_clock_minus_monotonic_100ns() - second.gps;
    says.decision = decide_second(evidence);
    if (!says.decision)
        return says;
    const SecondDecision& d = *says.decision;
    memory.learnt.push_back(d.delay);
    if (memory.learnt.size() > 8)
        memory.learnt.erase(memory.learnt.begin());
    memory.learnt_at = std::chrono::steady_clock::now();
    precision_set_square_edge(view.shape.square && d.edge_rule == EdgeRule::square_by_delay
                                  ? std::optional<bool>(d.leading)
                                  : std::nullopt);
    if (!d.stored_disagrees) {
        memory.stored_disagreed = 0;
    } else if (++memory.stored_disagreed == stale_after_seconds) {
        debug_trace("delay: the stored delay does not match the pulse (%.1f ms): measured again\n", to_ms(d.delay));
        receiver_delay_mark_stale();
    }
    return says;
}

void tell_receiver_went(const AppState& app, SecondMemory& memory)
{
    if (app.correction_requested && memory.told_start && !memory.told_gone)
        debug_trace("clock: the receiver went away during the correction: the request stays pending\n");
    memory.told_gone = true;
}

void observe_second(AppState& app, SecondMemory& memory, const Second& second, bool dated, const PulseSays& pulse)
{
    const std::int64_t to_pc = system_clock_minus_monotonic_100ns();
    const bool stepped = memory.last_to_pc && std::llabs(to_pc - *memory.last_to_pc) > step_seen_above;
    memory.last_to_pc = to_pc;
    const std::int64_t burst_pc = second.burst + to_pc;

    std::optional<double> pps_sample;
    if (pulse.decision)
        pps_sample = to_ms(pulse.decision->delay);
    // Against a clock that follows this program's own NMEA samples the
    // measurement would only find the delay it already assumes.
    std::optional<double> clock_sample;
    if (precision_measuring() && !app.feed_time_server && system_clock_synchronised(synchronised_max_error_ms))
        clock_sample = to_ms(burst_pc - second.gps);
    precision_measure_second(pps_sample, clock_sample, stepped);

    LiveOffset offset{OffsetSource::none, 0};
    std::optional<NtpSample> edge_sample;
    if (pulse.decision) {
        const std::int64_t gps = whole_second(second.gps);
        const std::int64_t edge_pc = pulse.decision->edge.time_100ns + to_pc;
        offset = {OffsetSource::pps, to_ms(edge_pc - gps)};
        edge_sample = NtpSample{gps, edge_pc, feed_precision_pps};
    }
    const std::optional<std::int64_t> delay = known_delay();
    if (app.feed_time_server && dated) {
        ntp_feed_publish(FeedUnit::nmea, {second.gps, burst_pc - delay.value_or(0),
                                          delay ? feed_precision_nmea_calibrated : feed_precision_nmea});
        if (edge_sample)
            ntp_feed_publish(FeedUnit::pps, *edge_sample);
    }
    if (offset.source == OffsetSource::none && delay)
        offset = {OffsetSource::nmea_calibrated, to_ms(burst_pc - second.gps - *delay)};
    precision_set_live_offset(offset);
    // The offset's course, for the history: once a minute.
    static std::chrono::steady_clock::time_point last_logged{};
    const auto now = std::chrono::steady_clock::now();
    if (offset.source != OffsetSource::none && now - last_logged >= std::chrono::minutes(1)) {
        last_logged = now;
        history_log_append({unix_ms_now(), HistoryKind::offset, history_source(offset.source), offset.ms, 0});
    }
}
