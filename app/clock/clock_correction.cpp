// clock_correction: sentence assembly, the silence rule, corrections with and
// without 1PPS, and the 1PPS line test.
#include "clock/clock_correction.h"

#include "clock/day_number.h"
#include "clock/ntp_feed.h"
#include "clock/pps_watch.h"
#include "clock/sleep_watch.h"
#include "clock/precision_state.h"
#include "clock/system_clock.h"
#include "core/utc_time.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/build_date.h"
#include "core/debug_trace.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "core/thread_name.h"
#include "gps/arrival_times.h"
#include "gps/nmea.h"
#include "gps/receiver_reader.h"
#include "gps/sentence_assembler.h"
#include "gps/serial_port.h"
#include "gps/sky_view.h"
#include "gps/talker_choice.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

constexpr std::int64_t units_per_ms = 10000;
constexpr std::int64_t units_per_second = 10000000;
// A refused step (timedated may wait seconds for its answer) is not asked
// again before this.
constexpr std::int64_t clock_retry_interval_us = 60 * G_USEC_PER_SEC;
// How long a correction waits for the on-time edge after the sentences:
// as long as the two line waits of the old rule together.
constexpr auto pps_wait = std::chrono::milliseconds(2600);
// A burst older than this when its sentence is decoded is not its start.
constexpr std::int64_t burst_max_age = 2 * units_per_second;
constexpr int synchronised_max_error_ms = 20;

// The whole second nearest to t; x.5 goes down.
std::int64_t nearest_second(std::int64_t t)
{
    std::int64_t q = t / units_per_second;
    std::int64_t r = t % units_per_second;
    if (r < 0) {
        r += units_per_second;
        --q;
    }
    return (r <= units_per_second / 2 ? q : q + 1) * units_per_second;
}

double to_ms(std::int64_t units)
{
    return static_cast<double>(units) / units_per_ms;
}

// One new second's sentence: the GPS time it stands for, and when the
// burst it came in began to arrive (PC clock).
struct Second {
    std::int64_t gps;
    std::int64_t burst;
};

bool pps_usable(const PulseShape& shape)
{
    return shape.health == PpsHealth::good;
}

// The on-time edge the user chose, or the one the pulse shows.
std::optional<bool> chosen_leading(const PulseShape& shape)
{
    switch (static_cast<PpsEdgeChoice>(app_state().pps_edge.load())) {
    case PpsEdgeChoice::leading:
        return true;
    case PpsEdgeChoice::trailing:
        return false;
    case PpsEdgeChoice::automatic:
        break;
    }
    if (!pps_usable(shape))
        return std::nullopt;
    return shape.leading;
}

// The receiver's stored delay, when it has one.
std::optional<std::int64_t> known_delay()
{
    const ReceiverDelay delay = receiver_delay_current();
    if (delay.source == DelaySource::none)
        return std::nullopt;
    return static_cast<std::int64_t>(delay.ms * units_per_ms);
}

// The latest on-time edge (leading or trailing) before t; null when none.
const LineEdge* on_time_edge_before(const PpsView& view, std::int64_t t, bool leading)
{
    for (auto e = view.edges.rbegin(); e != view.edges.rend(); ++e)
        if (e->time_100ns < t && pps_edge_on_time(*e, leading))
            return &*e;
    return nullptr;
}

// The receiver's delay this second as the pulse shows it: from the on-time
// edge (as learnt from the pulse) before the burst to the burst.
std::optional<std::int64_t> pulse_delay(const PpsView& view, std::int64_t burst)
{
    if (!pps_usable(view.shape))
        return std::nullopt;
    const LineEdge* edge = on_time_edge_before(view, burst, view.shape.leading);
    if (edge == nullptr || burst - edge->time_100ns >= units_per_second)
        return std::nullopt;
    return burst - edge->time_100ns;
}

// The GPS second an edge at PC time t marks: the nearest whole second to
// the GPS time there, reckoned from the sentence and the receiver's delay
// (stored, else as the pulse shows it, else none).
std::int64_t edge_gps_second(const PpsView& view, const Second& second, std::int64_t t)
{
    const std::int64_t delay = known_delay().value_or(pulse_delay(view, second.burst).value_or(0));
    return nearest_second(second.gps + delay + (t - second.burst));
}

// PC clock minus GPS time at the on-time edge that follows the burst; none
// when no usable pulse brings one in time (the trace says why).
std::optional<std::int64_t> pps_offset(const Second& second)
{
    const auto deadline = std::chrono::steady_clock::now() + pps_wait;
    std::int64_t seen = second.burst;
    for (;;) {
        const PpsView view = pps_wait_edge_after(seen, deadline);
        if (view.shape.health == PpsHealth::flapping || view.shape.health == PpsHealth::phase_moving) {
            debug_trace("clock: the 1PPS line %s: not used\n",
                        view.shape.health == PpsHealth::flapping ? "changes more than twice a second"
                                                                 : "does not change on the second");
            return std::nullopt;
        }
        if (const std::optional<bool> leading = chosen_leading(view.shape)) {
            for (const LineEdge& e : view.edges)
                if (e.time_100ns > second.burst && pps_edge_on_time(e, *leading))
                    return e.time_100ns - edge_gps_second(view, second, e.time_100ns);
        }
        if (!view.edges.empty())
            seen = std::max(seen, view.edges.back().time_100ns);
        if (std::chrono::steady_clock::now() >= deadline) {
            debug_trace(view.edges.empty() ? "no first 1 pps\n" : "no 1 pps!!!\n");
            return std::nullopt;
        }
    }
}

void trace_refusal(const GpsFix& fix, ClockRefusal refusal)
{
    switch (refusal) {
    case ClockRefusal::none:
        break;
    case ClockRefusal::no_time:
        debug_trace("clock: %02d:%02d:%02d is no time of day the clock takes\n", fix.hour, fix.minute, fix.second);
        break;
    case ClockRefusal::no_date_far_off:
        debug_trace("clock: no receiver date for %02d:%02d:%02d, and the PC's date puts it over 12 h off: "
                    "waiting for an RMC\n",
                    fix.hour, fix.minute, fix.second);
        break;
    case ClockRefusal::date_too_late:
        debug_trace("clock: receiver date %04d-%02d-%02d is over 20 years after the build: not set\n", fix.year,
                    fix.month, fix.day);
        break;
    }
}

std::int64_t unix_ms_now()
{
    constexpr std::int64_t unix_epoch_ms = 11644473600000LL;  // 1601 to 1970
    return system_clock_now_100ns() / units_per_ms - unix_epoch_ms;
}

HistorySource history_source(OffsetSource source)
{
    switch (source) {
    case OffsetSource::pps:
        return HistorySource::pps;
    case OffsetSource::nmea_calibrated:
        return HistorySource::nmea_calibrated;
    case OffsetSource::none:
        break;
    }
    return HistorySource::nmea;
}

void record_correction(AppState& app, int decoded)
{
    const DayNumber now = local_now_day_number();
    app.correct_time_jd = now;
    settings_set_double("correct_time_jd_prev", now);
    debug_trace("was corect with=%d\n", decoded);
    app.correction_scheduled = false;
    app.correction_requested = false;
    app_changed();
}

void correct_clock(AppState& app, int decoded, const GpsFix& fix, const ClockTarget& target,
                   std::optional<std::int64_t> burst)
{
    if (g_get_monotonic_time() < app.clock_retry_after_us)
        return;
    debug_trace("start corect procedure\n");
    if (app.feed_time_server) {
        debug_trace("clock: the time server sets the clock from the samples it is fed: no correction here\n");
        app.correction_scheduled = false;
        app.correction_requested = false;
        return;
    }
    if (fix.quality <= 0)
        return;
    if (!gps_fix_quality_sets_clock(fix.quality)) {
        debug_trace("clock: fix quality %d (manual input or simulation) is not the satellites' time\n", fix.quality);
        return;
    }
    if (target.refusal != ClockRefusal::none) {
        trace_refusal(fix, target.refusal);
        return;
    }
    // Without a burst start (its first bytes lost), the sentence is taken
    // as it is decoded.
    const Second second{target.time_100ns, burst.value_or(system_clock_now_100ns())};
    const std::optional<std::int64_t> delay = known_delay();
    std::int64_t offset = second.burst - (second.gps + delay.value_or(0));
    OffsetSource source = delay ? OffsetSource::nmea_calibrated : OffsetSource::none;
    if (app.use_pps) {
        const unsigned session = app.receiver_session;
        const auto at_edge = pps_offset(second);
        // Its pulse never came because the receiver went: the request waits
        // for it to come back rather than take the sentences alone.
        if (app.receiver_session != session) {
            debug_trace("clock: the receiver went away during the correction: the request stays pending\n");
            return;
        }
        if (at_edge) {
            offset = *at_edge;
            source = OffsetSource::pps;
        }
    }

    const int within_ms = app.leave_clock_within_ms;
    if (app.correction_scheduled && within_ms > 0 && std::llabs(offset) < within_ms * units_per_ms) {
        debug_trace("clock: %+.3f ms from GPS time, within %d ms: left alone\n", to_ms(offset), within_ms);
        record_correction(app, decoded);
        history_log_append({unix_ms_now(), HistoryKind::correction, history_source(source), to_ms(offset), 0});
        return;
    }
    system_clock_raise_priority();
    sleep_watch_step_begin();
    ClockFailure failure = ClockFailure::none;
    const bool stepped = system_clock_step_100ns(-offset, &failure);
    sleep_watch_step_end(stepped ? -offset : 0);
    system_clock_restore_priority();
    if (!stepped) {
        // The request stays pending; asked again in a minute.
        app.clock_failure = failure;
        app.clock_retry_after_us = g_get_monotonic_time() + clock_retry_interval_us;
        debug_trace("clock: not set (reason %d): tried again in a minute\n", static_cast<int>(failure));
        return;
    }
    app.clock_failure = ClockFailure::none;
    // What is shown moves with the step until the next second measures it.
    const LiveOffset shown = live_offset();
    if (shown.source != OffsetSource::none)
        precision_set_live_offset({shown.source, shown.ms - to_ms(offset)});
    debug_trace("clock: stepped %+.3f ms (%s)\n", to_ms(-offset),
                source == OffsetSource::pps ? "1PPS" : source == OffsetSource::nmea_calibrated ? "NMEA, delay known" : "NMEA");
    record_correction(app, decoded);
    history_log_append({unix_ms_now(), HistoryKind::correction, history_source(source), to_ms(offset), -to_ms(offset)});
}

// The second's samples for the time server: the sentence's with the
// receiver's delay taken off, and the on-time edge's.
void feed_second(const Second& second, std::optional<std::int64_t> delay, std::optional<NtpSample> edge)
{
    ntp_feed_publish(FeedUnit::nmea, {second.gps, second.burst - delay.value_or(0),
                                      delay ? feed_precision_nmea_calibrated : feed_precision_nmea});
    if (edge)
        ntp_feed_publish(FeedUnit::pps, *edge);
}

// Once a second: how far the PC clock is from GPS time, and the delay
// samples of a running measurement. dated: the fix carries its own date,
// without which the time server is not fed (the PC's date would be circular).
void observe_second(AppState& app, const Second& second, bool dated)
{
    const PpsView view = app.use_pps ? pps_view() : PpsView{};
    std::optional<double> pps_sample;
    if (const auto d = app.use_pps ? pulse_delay(view, second.burst) : std::nullopt)
        pps_sample = to_ms(*d);
    std::optional<double> clock_sample;
    if (precision_measuring() && system_clock_synchronised(synchronised_max_error_ms))
        clock_sample = to_ms(second.burst - second.gps);
    precision_measure_second(pps_sample, clock_sample);

    LiveOffset offset{OffsetSource::none, 0};
    std::optional<NtpSample> edge_sample;
    const std::optional<bool> leading = app.use_pps ? chosen_leading(view.shape) : std::nullopt;
    const LineEdge* edge = leading && pps_usable(view.shape) ? on_time_edge_before(view, second.burst, *leading)
                                                            : nullptr;
    if (edge != nullptr && second.burst - edge->time_100ns < units_per_second + units_per_second / 10) {
        const std::int64_t gps = edge_gps_second(view, second, edge->time_100ns);
        offset = {OffsetSource::pps, to_ms(edge->time_100ns - gps)};
        edge_sample = NtpSample{gps, edge->time_100ns, feed_precision_pps};
    }
    const std::optional<std::int64_t> delay = known_delay();
    if (app.feed_time_server && dated)
        feed_second(second, delay, edge_sample);
    if (offset.source == OffsetSource::none && delay)
        offset = {OffsetSource::nmea_calibrated, to_ms(second.burst - second.gps - *delay)};
    precision_set_live_offset(offset);
    // The offset's course, for the history: once a minute.
    static std::chrono::steady_clock::time_point last_logged{};
    const auto now = std::chrono::steady_clock::now();
    if (offset.source != OffsetSource::none && now - last_logged >= std::chrono::minutes(1)) {
        last_logged = now;
        history_log_append({unix_ms_now(), HistoryKind::offset, history_source(offset.source), offset.ms, 0});
    }
}

void test_pps_line(AppState& app)
{
    const int use_cts = app.use_cts ? 1 : 0;
    int result = 0;
    for (int i = 0; i < 12 && result == 0; ++i)
        result = com_wait_line_change(0, use_cts, 100);
    app.state_1PPS = result;
    debug_trace("state_1PPS=%d pps_use_cts=%d\n", result, use_cts);
    app.pps_check_requested = false;
    app_changed();
}

}  // namespace

void analiz_com_thread_func()
{
    AppState& app = app_state();
    set_thread_name("analysis");
    app.ring.analysis_cursor = app.ring.write_index.load(std::memory_order_acquire);
    std::uint64_t position = app.ring.written.load(std::memory_order_relaxed);
    debug_trace("start analiz_com_thread_func\n");

    SentenceAssembler assembler{};
    TalkerChoice talkers{};
    std::uint64_t sentence_position = 0;
    auto last_byte_at = std::chrono::steady_clock::now();
    bool silent = false;
    bool feeding = false;

    // Nothing said about the receiver holds after this long without a byte.
    const auto silence_rule = [&] {
        gps_fix_clear(app.gps_fix);
        app.gnss_systems = 0;
        sky_shared_clear();
        app.state_1PPS = -1;
        precision_receiver_silent();
        app_changed();
    };

    for (;;) {
        unsigned char chunk[256];
        const int count = nmea_ring_read(app.ring, RingCursor::analysis, chunk, static_cast<int>(sizeof chunk));
        if (count == 0) {
            if (app.pps_check_requested) {
                test_pps_line(app);
                if (silent)
                    silence_rule();
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!silent && now - last_byte_at > receiver_silent_after) {
                silent = true;
                silence_rule();
            }
            if (!app.analysis_wakes_on_data)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else if (silent)
                nmea_ring_wait_until(app.ring, RingCursor::analysis, std::nullopt);
            else
                nmea_ring_wait_until(app.ring, RingCursor::analysis,
                                     last_byte_at + receiver_silent_after + std::chrono::milliseconds(1));
            continue;
        }
        last_byte_at = std::chrono::steady_clock::now();
        silent = false;
        bool changed = false;
        for (int i = 0; i < count; ++i) {
            const unsigned char byte = chunk[i];
            if (byte == '$' && !assembler.started)
                sentence_position = position;
            ++position;
            const char* sentence = sentence_assembler_take(assembler, static_cast<char>(byte));
            if (sentence == nullptr)
                continue;
            if (feeding && !app.feed_time_server)
                ntp_feed_close();
            feeding = app.feed_time_server;
            const std::int64_t steady_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count();
            const TalkerDecision talker =
                talker_choice_take(talkers, sentence, steady_ms,
                                   arrival_burst_position(sentence_position).value_or(sentence_position),
                                   app.gps_only);
            app.gnss_systems = talker_choice_systems(talkers, steady_ms, app.gps_only);
            sky_shared_take(sentence, steady_ms);
            if (!talker.why.empty())
                debug_trace("nmea: %s\n", talker.why.c_str());
            // Of several talkers' sentences only the chosen one's reach the fix.
            const int decoded = talker.verdict == TalkerVerdict::use || talker.verdict == TalkerVerdict::not_for_fix
                                    ? nmea_parse_sentence(sentence, std::strlen(sentence), app.gps_fix, talker.fix_from)
                                    : PARSE_REJECTED;
            if (!nmea_new_second(decoded))
                continue;
            changed = true;
            const std::int64_t now = system_clock_now_100ns();
            std::optional<std::int64_t> burst = arrival_burst_start(sentence_position);
            if (burst && now - *burst > burst_max_age)
                burst.reset();
            const GpsFix fix = gps_fix_snapshot(app.gps_fix);
            const ClockTarget target = clock_target_for_fix(fix, now, program_build_date());
            const bool good = gps_fix_quality_sets_clock(fix.quality) && target.refusal == ClockRefusal::none;
            if (good && burst)
                observe_second(app, Second{target.time_100ns, *burst}, gps_fix_date(fix).has_value());
            else
                precision_set_live_offset({OffsetSource::none, 0});
            if (app.correction_requested)
                correct_clock(app, decoded, fix, target, burst);
        }
        if (changed)
            app_changed();
        if (app.pps_check_requested)
            test_pps_line(app);
    }
}

void request_pps_check()
{
    AppState& app = app_state();
    app.pps_check_requested = true;
    nmea_ring_wake(app.ring);
}

namespace {

PpsWatch& running_watch()
{
    static PpsWatch* const watch = new PpsWatch(nullptr, [](PpsWatchThread*) {});
    return *watch;
}

void reader_opened(int port_number)
{
    precision_port_opened(com_port_device(port_number));
    running_watch() = pps_watch_start();
}

void reader_closed()
{
    pps_watch_stop(running_watch());
}

}  // namespace

void start_clock_threads()
{
    AppState& app = app_state();
    receiver_reader_set_port_hooks({reader_opened, reader_closed});
    if (app.analysis_thread.exchange(true))
        return;
    try {
        std::thread(analiz_com_thread_func).detach();
    } catch (const std::system_error&) {
        app.analysis_thread = false;
    }
}

ClockTarget clock_target_for_fix(const GpsFix& fix, std::int64_t now_100ns, const CivilDate& build_date)
{
    constexpr std::int64_t units_per_hour = 3600LL * 10000000;
    UtcTime t = utc_from_100ns(now_100ns);
    const std::optional<CivilDate> date = gps_fix_date(fix);
    if (date) {
        t.year = date->year;
        t.month = date->month;
        t.day = date->day;
    }
    t.hour = fix.hour;
    t.minute = fix.minute;
    t.second = fix.second;
    t.millisecond = fix.millisecond;
    const std::optional<std::int64_t> time = utc_to_100ns(t);
    if (!time)
        return {ClockRefusal::no_time, 0};
    if (date) {
        const CivilDate limit{build_date.year + 20, build_date.month, build_date.day};
        if (days_from_civil(*date) > days_from_civil(limit))
            return {ClockRefusal::date_too_late, 0};
    } else if (*time - now_100ns > 12 * units_per_hour || now_100ns - *time > 12 * units_per_hour) {
        return {ClockRefusal::no_date_far_off, 0};
    }
    return {ClockRefusal::none, *time};
}

int set_clock_from_fix(const GpsFix& fix)
{
    const ClockTarget target = clock_target_for_fix(fix, system_clock_now_100ns(), program_build_date());
    if (target.refusal == ClockRefusal::none) {
        sleep_watch_step_begin();
        const std::int64_t delta = target.time_100ns - system_clock_now_100ns();
        const bool set = system_clock_set_100ns(target.time_100ns);
        sleep_watch_step_end(set ? delta : 0);
        return set ? 1 : 0;
    }
    trace_refusal(fix, target.refusal);
    return 0;
}

void round_clock_to_second()
{
    const std::int64_t ms = system_clock_now_100ns() / 10000 % 1000;
    const std::int64_t delta = ms <= 500 ? -ms : 1000 - ms;
    if (delta != 0)
        shift_clock_ms(delta);
}

int shift_clock_ms(std::int64_t delta_ms)
{
    system_clock_raise_priority();
    sleep_watch_step_begin();
    const std::int64_t ms = system_clock_now_100ns() / 10000;
    const bool ok = system_clock_set_100ns((ms + delta_ms) * 10000);
    sleep_watch_step_end(ok ? delta_ms * 10000 : 0);
    system_clock_restore_priority();
    return ok ? 0 : -1;
}
