// delay_texts: translated, with the figures in them.
#include "clock/delay_texts.h"

#include "clock/delay_calibration.h"
#include "core/printed.h"

#include <libintl.h>

namespace {

std::string stored_delay_text(const ReceiverDelay& delay)
{
    // The date is always year-month-day, whatever the locale; a hand-set delay leaves it unused.
    const std::string date = printed("%04d-%02d-%02d", delay.date.year, delay.date.month, delay.date.day);
    switch (delay.source) {
    case DelaySource::pps:
        // %.0f rounds the delay to whole milliseconds in every stored-delay text.
        return printed(gettext("Receiver delay: %.0f ms, measured %s against 1PPS"), delay.ms, date.c_str());
    case DelaySource::synced_clock:
        return printed(gettext("Receiver delay: %.0f ms, measured %s against the synchronised PC clock"), delay.ms,
                       date.c_str());
    case DelaySource::by_hand: return printed(gettext("Receiver delay: %.0f ms, set by hand"), delay.ms);
    case DelaySource::none: break;
    }
    // Reached for DelaySource::none and any value the switch does not list.
    return gettext("Receiver delay: not measured (sentences are taken as they arrive)");
}

}  // namespace

std::string receiver_delay_text(const ReceiverDelay& delay)
{
    // The stale note is added only to a measured or hand-set delay, never to none.
    if (delay.source != DelaySource::none && delay.stale)
        return stored_delay_text(delay) + " — " + gettext("does not match the pulse: measured again");
    return stored_delay_text(delay);
}

std::string delay_measurement_text(const DelayMeasurement& m)
{
    switch (m.state) {
    // Idle yields an empty string.
    case MeasureState::idle: return "";
    case MeasureState::running:
        if (m.source == DelaySource::pps)
            return printed(gettext("Measuring against 1PPS: %d s left"), m.seconds_left);
        if (m.source == DelaySource::synced_clock)
            return printed(gettext("Measuring against the synchronised PC clock: %d s left"), m.seconds_left);
        // Running with a source other than 1PPS or the synchronised clock means no reference has
        // been found yet.
        return gettext("Waiting for 1PPS or a synchronised clock…");
    // The spread keeps one decimal here, unlike the whole milliseconds of the stored delay.
    case MeasureState::done: return printed(gettext("Measured (spread %.1f ms)"), m.spread_ms);
    case MeasureState::no_reference:
        return gettext("Cannot measure: no 1PPS and the PC clock is not synchronised by network time");
    case MeasureState::unsettled:
        // Shows the measured spread beside the limit, delay_max_spread_ms (50 ms).
        return printed(gettext("Not stored: the delay varies by %.0f ms (over %.0f ms)"), m.spread_ms,
                       delay_max_spread_ms);
    case MeasureState::stopped: return gettext("Measurement stopped: the receiver went silent or the port changed");
    case MeasureState::own_feed:
        return gettext("Cannot measure: the time server follows this program's own NMEA samples (use 1PPS)");
    }
    // Only for a value outside the enum's listed states.
    return "";
}
