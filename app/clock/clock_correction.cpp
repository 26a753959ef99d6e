// clock_correction: sentence assembly, the silence rule, corrections with and
// without 1PPS, and the 1PPS line test.
#include "clock/clock_correction.h"

#include "clock/day_number.h"
#include "clock/ntp_feed.h"
#include "clock/pps_watch.h"
#include "clock/sleep_watch.h"
#include "clock/precision_state.h"
#include "clock/second_decision.h"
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
#include "gps/second_groups.h"
#include "gps/sentence_assembler.h"
#include "gps/serial_port.h"
#include "gps/sky_view.h"
#include "gps/talker_choice.h"

#include <glib.h>

#include <algorithm>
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
// A second's first byte older than this when its sentence is decoded is
// not its start (bytes lost, a reader far behind).
constexpr std::int64_t burst_max_age = 2 * units_per_second;
constexpr int synchronised_max_error_ms = 20;
// A scheduled correction with 1PPS on waits this long for the pulse before
// it takes the sentences alone; a requested one only while the pulse is
// still being learnt.
constexpr auto scheduled_pulse_wait = std::chrono::seconds(60);
constexpr auto requested_pulse_wait = std::chrono::seconds(5);
// Seconds in a row in which the stored delay does not fit the pulse before
// it is taken as stale: one missed edge is not enough.
constexpr int stale_after_seconds = 3;
// The PC clock moved against the monotonic one by more than this between
// two seconds: someone stepped it.
constexpr std::int64_t step_seen_above = 5 * units_per_ms;

double to_ms(std::int64_t units)
{
    return static_cast<double>(units) / units_per_ms;
}

std::int64_t whole_second(std::int64_t t)
{
    std::int64_t r = t % units_per_second;
    if (r < 0)
        r += units_per_second;
    return t - r;
}

// One new second's sentence: the GPS time it stands for, and when the
// first sentence of its second began to arrive (monotonic).
struct Second {
    std::int64_t gps;
    std::int64_t burst;
};

// What the analysis thread carries from second to second.
struct SecondMemory {
    SecondGroups groups;
    std::optional<int> newest_second;  // of the sentences used
    std::vector<std::int64_t> learnt;  // the latest delays the pulse showed
    std::chrono::steady_clock::time_point learnt_at{};
    unsigned session = 0;
    int stored_disagreed = 0;
    std::optional<std::int64_t> last_to_pc;
    std::optional<std::chrono::steady_clock::time_point> requested_since;
    bool told_start = false;
    bool told_waiting = false;
    int told_refusal = 0;  // the refusal last told while the request waits; 0 none
    bool told_busy = false;
    bool told_gone = false;
};

std::optional<std::int64_t> learnt_delay(const SecondMemory& memory)
{
    if (memory.learnt.empty() || std::chrono::steady_clock::now() - memory.learnt_at > std::chrono::seconds(10))
        return std::nullopt;
    std::vector<std::int64_t> sorted = memory.learnt;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

// The receiver's stored delay, when it has one that the pulse has not shown wrong.
std::optional<std::int64_t> known_delay()
{
    const ReceiverDelay delay = receiver_delay_current();
    if (delay.source == DelaySource::none || delay.stale)
        return std::nullopt;
    return static_cast<std::int64_t>(delay.ms * units_per_ms);
}

// What the pulse says of one second.
struct PulseSays {
    PpsHealth health = PpsHealth::unknown;
    std::optional<SecondDecision> decision;
};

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

// A refusal that lasts is told once, not at each sentence or retry.
bool first_telling(SecondMemory& memory, int refusal)
{
    const bool first = memory.told_refusal != refusal;
    memory.told_refusal = refusal;
    return first;
}

const char* failure_reason(ClockFailure failure)
{
    switch (failure) {
    case ClockFailure::none: return "";
    case ClockFailure::not_permitted: return "no right to set the clock";
    case ClockFailure::network_time_on: return "network time synchronisation is on (timedatectl set-ntp false)";
    case ClockFailure::not_authorised: return "polkit does not allow it (the group corvanta, in a local session)";
    case ClockFailure::no_timedated: return "systemd-timedated is missing";
    case ClockFailure::timedated_down: return "systemd-timedated did not start or did not answer";
    case ClockFailure::no_bus: return "no D-Bus system bus";
    case ClockFailure::failed: break;
    }
    return "refused";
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
    case ClockRefusal::date_implausible: {
        const CivilDate received = gps_fix_received_date(fix);
        debug_trace("clock: receiver date %04d-%02d-%02d is not plausible\n", received.year, received.month,
                    received.day);
        break;
    }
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

const char* pulse_unused_trace(PpsHealth health)
{
    switch (health) {
    case PpsHealth::flapping: return "clock: the 1PPS line changes more than twice a second: not used\n";
    case PpsHealth::phase_moving: return "clock: the 1PPS line does not change on the second: not used\n";
    case PpsHealth::no_pulse: return "no first 1 pps\n";
    case PpsHealth::unknown:
    case PpsHealth::good: break;
    }
    return "no 1 pps!!!\n";
}

// Where the clock is to be stepped from: the on-time edge or the sentence,
// both on the monotonic clock, so that a step by anyone before the set is
// never applied twice.
struct StepBasis {
    OffsetSource source;
    std::int64_t at;   // monotonic
    std::int64_t gps;  // what the PC clock should read then
};

// None: the request stays pending for a later second.
std::optional<StepBasis> step_basis(AppState& app, SecondMemory& memory, const Second& second, const PulseSays& pulse)
{
    const std::optional<std::int64_t> delay = known_delay();
    const StepBasis nmea{delay ? OffsetSource::nmea_calibrated : OffsetSource::none, second.burst - delay.value_or(0),
                         second.gps};
    if (!app.use_pps)
        return nmea;
    if (pulse.decision)
        return StepBasis{OffsetSource::pps, pulse.decision->edge.time_100ns, whole_second(second.gps)};
    const auto waited = std::chrono::steady_clock::now() - memory.requested_since.value_or(std::chrono::steady_clock::now());
    // A scheduled correction keeps a clock that 1PPS set right rather than
    // put it back by the receiver's latency; a measured delay is as good
    // as a few milliseconds.
    const bool wait = app.correction_scheduled ? !delay && waited < scheduled_pulse_wait
                                               : pulse.health == PpsHealth::unknown && waited < requested_pulse_wait;
    if (wait) {
        if (!memory.told_waiting)
            debug_trace("clock: waiting for the 1PPS pulse before the correction\n");
        memory.told_waiting = true;
        return std::nullopt;
    }
    debug_trace("%s", pulse_unused_trace(pulse.health));
    return nmea;
}

void correct_clock(AppState& app, SecondMemory& memory, int decoded, const GpsFix& fix, const ClockTarget& target,
                   std::optional<Second> second, const PulseSays& pulse)
{
    if (g_get_monotonic_time() < app.clock_retry_after_us)
        return;
    // Once a request: one waiting for a fix or the pulse is tried each second.
    if (!memory.told_start)
        debug_trace("start corect procedure\n");
    memory.told_start = true;
    if (app.feed_time_server) {
        debug_trace("clock: the time server sets the clock from the samples it is fed: no correction here\n");
        app.correction_scheduled = false;
        app.correction_requested = false;
        return;
    }
    if (fix.quality <= 0)
        return;
    if (!gps_fix_quality_sets_clock(fix.quality)) {
        if (first_telling(memory, 100 + fix.quality))
            debug_trace("clock: fix quality %d (manual input or simulation) is not the satellites' time\n",
                        fix.quality);
        return;
    }
    if (target.refusal != ClockRefusal::none) {
        if (target.refusal == ClockRefusal::date_implausible) {
            const CivilDate received = gps_fix_received_date(fix);
            const std::int32_t shown = received.year * 10000 + received.month * 100 + received.day;
            if (app.implausible_date.exchange(shown) != shown)
                app_changed();
        }
        if (first_telling(memory, static_cast<int>(target.refusal)))
            trace_refusal(fix, target.refusal);
        return;
    }
    app.implausible_date = 0;
    // Without the second's first byte (lost), the sentence is taken as it
    // is decoded.
    const Second taken = second.value_or(Second{target.time_100ns, monotonic_now_100ns()});
    const std::optional<StepBasis> basis = step_basis(app, memory, taken, second ? pulse : PulseSays{});
    if (!basis)
        return;

    // The PC clock's reading at the basis, taken now: a step by anyone since
    // the sentence came is in it, and so is not applied again.
    const std::int64_t offset = basis->at + system_clock_minus_monotonic_100ns() - basis->gps;
    const int within_ms = app.leave_clock_within_ms;
    // Only an offset that is known: the sentences alone hold the receiver's
    // unknown latency.
    if (app.correction_scheduled && within_ms > 0 && basis->source != OffsetSource::none &&
        std::llabs(offset) < within_ms * units_per_ms) {
        debug_trace("clock: %+.3f ms from GPS time, within %d ms: left alone\n", to_ms(offset), within_ms);
        record_correction(app, decoded);
        history_log_append({unix_ms_now(), HistoryKind::correction, history_source(basis->source), to_ms(offset), 0});
        return;
    }
    system_clock_raise_priority();
    sleep_watch_step_begin();
    ClockFailure failure = ClockFailure::none;
    const std::int64_t step = -(basis->at + system_clock_minus_monotonic_100ns() - basis->gps);
    const bool stepped = system_clock_step_100ns(step, &failure);
    sleep_watch_step_end(stepped ? step : 0);
    system_clock_restore_priority();
    if (!stepped) {
        // The request stays pending; asked again in a minute.
        app.clock_failure = failure;
        app.clock_retry_after_us = g_get_monotonic_time() + clock_retry_interval_us;
        if (first_telling(memory, 200 + static_cast<int>(failure))) {
            const std::string words = failure == ClockFailure::failed ? system_clock_failure_words() : "";
            debug_trace("clock: not set: %s%s%s; tried again every minute while it is refused\n",
                        failure_reason(failure), words.empty() ? "" : ": ", words.c_str());
        }
        return;
    }
    memory.told_refusal = 0;
    app.clock_failure = ClockFailure::none;
    memory.last_to_pc.reset();
    // What is shown moves with the step until the next second measures it;
    // measured on the same basis as the step, it is what the step left.
    const LiveOffset shown = live_offset();
    if (shown.source != OffsetSource::none && shown.source == basis->source)
        precision_set_live_offset({shown.source, 0});
    else if (shown.source != OffsetSource::none)
        precision_set_live_offset({shown.source, shown.ms + to_ms(step)});
    debug_trace("clock: stepped %+.3f ms (%s)\n", to_ms(step),
                basis->source == OffsetSource::pps               ? "1PPS"
                : basis->source == OffsetSource::nmea_calibrated ? "NMEA, calibrated"
                                                                 : "NMEA");
    record_correction(app, decoded);
    history_log_append({unix_ms_now(), HistoryKind::correction, history_source(basis->source), to_ms(-step),
                        to_ms(step)});
}

// A request that had begun waits for the receiver to come back rather than
// take anything from another.
void tell_receiver_went(const AppState& app, SecondMemory& memory)
{
    if (app.correction_requested && memory.told_start && !memory.told_gone)
        debug_trace("clock: the receiver went away during the correction: the request stays pending\n");
    memory.told_gone = true;
}

// Once a second: how far the PC clock is from GPS time, the time server's
// samples, and the delay samples of a running measurement. dated: the fix
// carries its own date, without which the time server is not fed (the
// PC's date would be circular).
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
    std::uint64_t position = app.ring.written.load(std::memory_order_acquire);
    app.ring.analysis_cursor = static_cast<int>(position % NmeaRing::size);
    debug_trace("start analiz_com_thread_func\n");

    SentenceAssembler assembler{};
    TalkerChoice talkers{};
    SecondMemory memory{};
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
        const RingTake take = nmea_ring_read_at(app.ring, position, chunk, static_cast<int>(sizeof chunk));
        if (take.lost > 0) {
            // Fell behind (a slow clock set, a long wait): what was between is
            // gone, and the next sentence starts afresh.
            debug_trace("nmea: %llu received bytes lost: the analysis fell behind\n",
                        static_cast<unsigned long long>(take.lost));
            assembler = SentenceAssembler{};
            memory.groups = SecondGroups{};
        }
        const int count = take.count;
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
                if (memory.session != app.receiver_session)
                    tell_receiver_went(app, memory);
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
        if (memory.session != app.receiver_session) {
            // Another port or the receiver back: what its seconds showed is not this one's.
            tell_receiver_went(app, memory);
            memory = SecondMemory{};
            memory.session = app.receiver_session;
        }
        bool changed = false;
        const std::uint64_t chunk_position = position - static_cast<std::uint64_t>(count);
        for (int i = 0; i < count; ++i) {
            const unsigned char byte = chunk[i];
            if (byte == '$' && !assembler.started)
                sentence_position = chunk_position + static_cast<std::uint64_t>(i);
            const char* sentence = sentence_assembler_take(assembler, static_cast<char>(byte));
            if (sentence == nullptr)
                continue;
            if (feeding && !app.feed_time_server)
                ntp_feed_close();
            feeding = app.feed_time_server;
            // Its second's group: started by the first sentence that names it.
            std::uint64_t group = memory.groups.any ? memory.groups.start : sentence_position;
            if (const std::optional<int> named = nmea_sentence_second_of_day(sentence)) {
                group = second_groups_take(memory.groups, *named, sentence_position);
                if (group == sentence_position && arrival_silence_before(group) == false && !memory.told_busy) {
                    memory.told_busy = true;
                    debug_trace("nmea: no pause before a second's sentences: seconds told apart by their times\n");
                }
            }
            const std::int64_t steady_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count();
            const TalkerDecision talker = talker_choice_take(talkers, sentence, steady_ms, group, app.gps_only);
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
            const int named_second = (gps_fix_field_load(app.gps_fix.hour) * 60 + gps_fix_field_load(app.gps_fix.minute)) * 60 +
                                     std::min<int>(gps_fix_field_load(app.gps_fix.second), 59);
            // An older second's sentence sent late dates nothing and sets nothing.
            if (!second_is_new(memory.newest_second, named_second))
                continue;
            memory.newest_second = named_second;
            GpsFix fix = gps_fix_snapshot(app.gps_fix);
            // A second an RMC opens with no fix has none, whatever the GGA
            // of the second before said.
            if (decoded == PARSE_RMC && fix.rmc_void != 0)
                fix.quality = 0;
            const ClockTarget target = clock_target_for_fix(fix, system_clock_now_100ns(), program_build_date());
            const bool good = gps_fix_quality_sets_clock(fix.quality) && target.refusal == ClockRefusal::none;
            std::optional<Second> second;
            if (const std::optional<std::int64_t> burst = arrival_byte_start(group);
                good && burst && monotonic_now_100ns() - *burst <= burst_max_age)
                second = Second{target.time_100ns, *burst};
            PulseSays pulse;
            if (second) {
                pulse = judge_second(app, memory, *second);
                observe_second(app, memory, *second, gps_fix_date(fix).has_value(), pulse);
            } else {
                precision_set_live_offset({OffsetSource::none, 0});
            }
            if (!app.correction_requested) {
                memory.requested_since.reset();
                memory.told_start = false;
                memory.told_waiting = false;
                memory.told_refusal = 0;
                app.implausible_date = 0;
            } else {
                if (!memory.requested_since)
                    memory.requested_since = std::chrono::steady_clock::now();
                correct_clock(app, memory, decoded, fix, target, second, pulse);
            }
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
        const auto rollover = static_cast<DateRollover>(fix.date_rollover);
        if (rollover == DateRollover::too_old)
            return {ClockRefusal::date_implausible, 0};
        const UtcTime pc = utc_from_100ns(now_100ns);
        const bool pc_plausible = days_from_civil({pc.year, pc.month, pc.day}) >= days_from_civil(build_date);
        constexpr std::int64_t units_per_day = 24 * units_per_hour;
        if (rollover == DateRollover::undone && pc_plausible && std::llabs(*time - now_100ns) > units_per_day)
            return {ClockRefusal::date_implausible, 0};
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
