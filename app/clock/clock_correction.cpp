// clock_correction: the correction procedure: the moment a fix stands for,
// the basis of the step (the on-time edge, else the sentences with or without
// the measured delay, after a wait for the pulse), leaving a clock already
// within its bound alone, the step and the retry after a refused one.
#include "clock/clock_correction.h"
#include "clock/second_memory.h"

#include "clock/day_number.h"
#include "clock/precision_state.h"
#include "clock/sleep_watch.h"
#include "clock/system_clock.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/build_date.h"
#include "core/debug_trace.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "core/utc_time.h"
#include "gps/nmea.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>

namespace {

// A refused step (timedated may wait seconds for its answer) is not asked
// again before this.
constexpr std::int64_t clock_retry_interval_us = 60 * G_USEC_PER_SEC;
// A scheduled correction with 1PPS on waits this long for the pulse before
// it takes the sentences alone; a requested one only while the pulse is
// still being learnt.
constexpr auto scheduled_pulse_wait = std::chrono::seconds(60);
constexpr auto requested_pulse_wait = std::chrono::seconds(5);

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

}  // namespace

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

namespace {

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

}  // namespace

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
