// precision: the shared records behind precision.h, and the delay
// measurement's course.
#include "clock/precision.h"

#include "clock/delay_calibration.h"
#include "clock/precision_state.h"
#include "clock/system_clock.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/settings.h"

#include <mutex>
#include <vector>

namespace {

// Sixty samples end a measurement; seconds_left counts down from this.
constexpr int measure_seconds = 60;
// Seconds without any reference before a measurement gives up.
constexpr int reference_wait_seconds = 5;

// Shared by the reader, the pulse watch, the analysis thread and the pages; each field is read and
// written under lock.
struct Shared {
    std::mutex lock;
    PpsStatus pps{PpsHealth::unknown, true, false, 0};
    LiveOffset offset{OffsetSource::none, 0};
    std::string device;
    ReceiverDelay delay{DelaySource::none, 0, {}};
    DelayMeasurement measurement{MeasureState::idle, DelaySource::none, 0, 0};
    std::vector<double> samples;
    int seconds_seen = 0;
    // Set only when the known delay decided a square wave's edge; reset on port open and on
    // silence.
    std::optional<bool> square_edge;
};

Shared& shared()
{
    // Never deleted, so it still exists during static destruction.
    static Shared* s = new Shared;
    return *s;
}

// Copies one field under the lock, as in copy_of(&Shared::delay).
template <typename T>
T copy_of(T Shared::*field)
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    return s.*field;
}

CivilDate today()
{
    const UtcTime t = utc_from_100ns(system_clock_now_100ns());
    return {t.year, t.month, t.day};
}

ReceiverDelay stored_delay(const std::string& device)
{
    std::string text;
    // No device, no stored value or a text parse_receiver_delay rejects all give source none,
    // which corrections take as 0.
    if (device.empty() || settings_read(receiver_delay_key(device), text, 128, "") != SETTINGS_FOUND)
        return {DelaySource::none, 0, {}};
    return parse_receiver_delay(text).value_or(ReceiverDelay{DelaySource::none, 0, {}});
}

// With the lock held.
void store_delay(Shared& s, const ReceiverDelay& delay)
{
    s.delay = delay;
    // Written only for a known device; without one the delay lives in memory until the next port
    // open replaces it.
    if (!s.device.empty())
        settings_write(settings_file_name(), receiver_delay_key(s.device), format_receiver_delay(delay));
}

void stop_measurement(Shared& s)
{
    // Only a running measurement becomes stopped, so a done or unsettled result stays shown.
    if (s.measurement.state == MeasureState::running) {
        s.measurement.state = MeasureState::stopped;
        debug_trace("delay: measurement stopped\n");
    }
}

}  // namespace

PpsStatus pps_status()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    PpsStatus status = s.pps;
    // Only a square wave's edge is overridden; for an uneven pulse the shorter phase already chose
    // it.
    if (status.square && s.square_edge) {
        status.leading = *s.square_edge;
        status.by_delay = true;
    }
    return status;
}

ReceiverDelay receiver_delay_current()
{
    return copy_of(&Shared::delay);
}

void receiver_delay_set_by_hand(double ms)
{
    // Written negated, so NaN is rejected along with values outside 0 to delay_max_ms.
    if (!(ms >= 0 && ms <= delay_max_ms))
        return;
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    store_delay(s, ReceiverDelay{DelaySource::by_hand, ms, today()});
}

void receiver_delay_forget()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    s.delay = {DelaySource::none, 0, {}};
    if (!s.device.empty())
        settings_write(settings_file_name(), receiver_delay_key(s.device), "");
}

// With the lock held.
void start_measurement(Shared& s)
{
    // Source none lets the first second that has a reference choose it.
    s.measurement = {MeasureState::running, DelaySource::none, measure_seconds, 0};
    s.samples.clear();
    s.seconds_seen = 0;
    debug_trace("delay: measurement started\n");
}

void receiver_delay_measure_start()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    const AppState& app = app_state();
    if (app.feed_time_server && !app.use_pps) {
        s.measurement = {MeasureState::own_feed, DelaySource::none, 0, 0};
        debug_trace("delay: not measured: the time server is fed this program's NMEA samples and no 1PPS is used\n");
        return;
    }
    start_measurement(s);
}

void receiver_delay_mark_stale()
{
    Shared& s = shared();
    {
        std::lock_guard lock(s.lock);
        // A delay that is missing or already stale is left as it is, so repeated calls start at
        // most one measurement.
        if (s.delay.source == DelaySource::none || s.delay.stale)
            return;
        s.delay.stale = true;
        // A measurement already running is left to finish, not restarted.
        if (s.measurement.state != MeasureState::running)
            start_measurement(s);
    }
    // Called after the lock is released, so anything it triggers may call these functions without
    // blocking on the mutex.
    app_changed();
}

void precision_set_square_edge(std::optional<bool> leading)
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    s.square_edge = leading;
}

DelayMeasurement receiver_delay_measurement()
{
    return copy_of(&Shared::measurement);
}

LiveOffset live_offset()
{
    return copy_of(&Shared::offset);
}

void precision_set_pps_status(const PpsStatus& status)
{
    Shared& s = shared();
    bool changed;
    {
        std::lock_guard lock(s.lock);
        changed = status.health != s.pps.health || status.leading != s.pps.leading || status.square != s.pps.square ||
                  status.pulse_ms != s.pps.pulse_ms;
        s.pps = status;
    }
    // The watch publishes about once a second; the pages are told only when something shown
    // changed.
    if (changed)
        app_changed();
}

void precision_set_live_offset(const LiveOffset& offset)
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    s.offset = offset;
}

void precision_port_opened(const std::string& device)
{
    // The settings are read before the lock is taken.
    ReceiverDelay delay = stored_delay(device);
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    // Reopening the same device keeps a running measurement; another device stops it, since its
    // samples would describe another receiver.
    if (device != s.device)
        stop_measurement(s);
    s.device = device;
    s.delay = delay;
    // An edge decided from the old receiver's delay no longer holds.
    s.square_edge.reset();
}

void precision_receiver_silent()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    stop_measurement(s);
    s.offset = {OffsetSource::none, 0};
    s.square_edge.reset();
}

bool precision_measuring()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    return s.measurement.state == MeasureState::running;
}

void precision_measure_second(std::optional<double> pps_ms, std::optional<double> clock_ms, bool clock_stepped)
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    DelayMeasurement& m = s.measurement;
    if (m.state != MeasureState::running)
        return;
    // Samples from both sides of a step measure the step, not the receiver.
    if (clock_stepped && m.source == DelaySource::synced_clock && !s.samples.empty()) {
        debug_trace("delay: the PC clock was stepped: measurement started again\n");
        start_measurement(s);
    }
    // Counts every second, with a sample or without; both the wait for a reference and the
    // lost-reference limit use it.
    ++s.seconds_seen;
    // 1PPS is the better reference: once chosen, a measurement keeps to it.
    if (m.source == DelaySource::none) {
        if (pps_ms)
            m.source = DelaySource::pps;
        else if (clock_ms)
            m.source = DelaySource::synced_clock;
        else if (s.seconds_seen >= reference_wait_seconds) {
            m.state = MeasureState::no_reference;
            debug_trace("delay: no 1PPS and no synchronised clock to measure against\n");
            return;
        }
    }
    if (m.source == DelaySource::none)
        return;
    // A second without the chosen reference adds no sample but still counts in seconds_seen.
    const std::optional<double> sample = m.source == DelaySource::pps ? pps_ms : clock_ms;
    if (sample)
        s.samples.push_back(*sample);
    // 45 samples leave 15 seconds.
    m.seconds_left = measure_seconds - static_cast<int>(s.samples.size());
    // A reference lost for long is no measurement to finish.
    if (s.seconds_seen > 2 * measure_seconds) {
        m.state = MeasureState::stopped;
        debug_trace("delay: reference lost, measurement stopped\n");
        return;
    }
    if (m.seconds_left > 0)
        return;
    const std::optional<DelayEstimate> estimate = delay_estimate(s.samples);
    m.spread_ms = estimate->spread_ms;
    // A wide spread or a median outside 0 to delay_max_ms gives unsettled, and the delay stored
    // before stays.
    if (estimate->spread_ms > delay_max_spread_ms || estimate->median_ms < 0 || estimate->median_ms > delay_max_ms) {
        m.state = MeasureState::unsettled;
        debug_trace("delay: samples spread over %.1f ms around %.1f ms: not stored\n", estimate->spread_ms,
                    estimate->median_ms);
        return;
    }
    m.state = MeasureState::done;
    // Stored with stale false, so a fresh measurement replaces a stale delay.
    store_delay(s, ReceiverDelay{m.source, estimate->median_ms, today(), false, estimate->spread_ms});
    debug_trace("delay: %.1f ms (spread %.1f ms) stored\n", estimate->median_ms, estimate->spread_ms);
}
