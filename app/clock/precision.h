// precision: what the program knows of the pulse, the receiver's delay and
// the PC clock's offset from GPS time, for the pages and the tray. Any
// thread may call these; each returns a consistent copy.
#pragma once

#include "core/clock_values.h"
#include "core/utc_time.h"

#include <cstdint>
#include <string>


enum class PpsHealth {
    unknown,       // not watched (1PPS off, no port) or still learning
    no_pulse,      // no change of the line for over 1.5 s
    flapping,      // more than 2 changes a second
    phase_moving,  // the on-time changes are not a second apart
    good,
};

struct PpsStatus {
    PpsHealth health;
    bool leading;   // the on-time edge is the one where the line becomes active
    bool square;    // the two phases within 10 % of each other
    int pulse_ms;   // length of the phase the on-time edge starts
    bool by_delay = false;  // a square wave's on-time edge is the one the receiver's known delay fits
};

PpsStatus pps_status();

enum class DelaySource { none, pps, synced_clock, by_hand };

// The receiver's own delay from its second to the first byte of that
// second's sentences (wire time of the byte removed), for the port in use.
struct ReceiverDelay {
    DelaySource source;  // none: not known; corrections use 0
    double ms;
    CivilDate date;      // when it was measured or typed
    bool stale = false;  // the pulse shows another delay: not used, measured again
    double spread_ms = -1;  // of the measurement's samples; below 0 unknown (typed, or stored before)
};

ReceiverDelay receiver_delay_current();

// The user typed a delay (0 to 2000 ms): stored for the port's receiver.
void receiver_delay_set_by_hand(double ms);

// Forgets the stored delay of the port's receiver.
void receiver_delay_forget();

enum class MeasureState {
    idle,
    running,
    done,
    no_reference,  // neither a good 1PPS nor a synchronised clock
    unsettled,     // the samples spread over 50 ms: nothing stored
    stopped,       // the receiver went silent or the port changed
    own_feed,      // no 1PPS, and the synchronised clock follows this program's own samples
};

struct DelayMeasurement {
    MeasureState state;
    DelaySource source;  // what it measures against, while running or done
    int seconds_left;    // while running
    double spread_ms;    // of the samples, when done or unsettled
};

// Starts a 60 s measurement against 1PPS when the pulse is good, else
// against the PC clock when the system says it is synchronised. Refused
// while the time server is fed without 1PPS: the clock it keeps would
// only follow the delay this program assumes.
void receiver_delay_measure_start();
DelayMeasurement receiver_delay_measurement();

enum class OffsetSource { none, pps, nmea_calibrated };

// The PC clock minus GPS time, as last seen (once a second while the
// receiver has a fix and 1PPS or a known delay).
struct LiveOffset {
    OffsetSource source;  // none: not known now
    double ms;
};

LiveOffset live_offset();
