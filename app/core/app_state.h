// app_state: the one process-wide state record of the program.
#pragma once

#include "core/clock_values.h"
#include "core/gps_fix.h"
#include "core/nmea_ring.h"

#include <atomic>

// Flags and words shared between threads are atomics, read and written
// whole without a lock; everything else belongs to the GUI thread. Each
// group is filled in by the code that owns it.
struct AppState {
    // Reader: the running reader thread's number (0: not running), set by
    // its starter and cleared by the thread itself.
    NmeaRing ring;
    std::atomic<unsigned> thread_com_read_id{0};
    std::atomic<bool> analysis_thread{false};  // started, for good
    // The port number the reader waits for while its receiver is away
    // (unplugged, or absent at the start); 0 while it is there or no reader runs.
    std::atomic<int> receiver_away_port{0};
    // Counts the reader's opens and losses of the port: a change tells a
    // waiting correction that the receiver it waits on went away meanwhile.
    std::atomic<unsigned> receiver_session{0};
    // The analysis thread's wait on an empty ring ends when bytes arrive;
    // false: it sleeps its full 10 ms (kept for comparison).
    std::atomic<bool> analysis_wakes_on_data{true};

    // Receiver state: written by the analysis thread, cleared by the GUI.
    GpsFix gps_fix{};
    // The satellite systems (nmea.h bits) whose talkers were heard in the
    // last second and a half.
    std::atomic<unsigned> gnss_systems{0};

    // Correction
    std::atomic<bool> correction_requested{false};
    std::atomic<bool> correction_scheduled{false};  // the pending request is the scheduler's
    std::atomic<bool> pps_check_requested{false};
    std::atomic<int> state_1PPS{-1};          // -1 unknown, 0 no change, 1 change seen, 2 pending
    std::atomic<DayNumber> correct_time_jd{-1.0};  // last successful correction
    // Why the last try to set the clock failed (none after a success), and
    // the monotonic time (g_get_monotonic_time) before which a pending
    // request is not tried again: a refusal is not asked again every second.
    std::atomic<ClockFailure> clock_failure{ClockFailure::none};
    // A receiver date not used while a correction waits (yyyymmdd, as
    // received); 0: none.
    std::atomic<std::int32_t> implausible_date{0};
    std::atomic<std::int64_t> clock_retry_after_us{0};

    // Schedule (GUI thread)
    bool auto_update = true;
    int schedule_value = -1;                  // -1 until the page has loaded it
    DayNumber next_update_jd = -1.0;          // -1 never, 0 next start-up
    DayNumber schedule_reference_jd = -1.0;

    // GPS configuration
    std::atomic<int> com_port{1};
    std::atomic<int> baudrate{4800};
    std::atomic<bool> use_pps{false};
    std::atomic<bool> use_cts{true};
    std::atomic<bool> show_nmea_info{true};
    std::atomic<bool> gps_only{false};  // GGA and RMC of GPS satellites only ("$GP"); "gps_only"
    std::atomic<int> pps_edge{0};        // PpsEdgeChoice; "pps_edge"
    // Scheduled corrections leave a clock within this many ms alone (0:
    // always correct); "leave_clock_within_ms".
    std::atomic<int> leave_clock_within_ms{0};
    // Each second's sample goes to the NTP server's shared memory, which then
    // sets the clock: the program does not ("feed_time_server"). Units from
    // "feed_first_unit" (0): NMEA, then 1PPS.
    std::atomic<bool> feed_time_server{false};
    std::atomic<int> feed_first_unit{0};

    // Tray: requests the GUI thread serves when they wake it.
    std::atomic<bool> show_window_requested{false};
    std::atomic<bool> show_about_requested{false};
    std::atomic<bool> quit_requested{false};

    // General options and GPS info page
    bool auto_run = true;
    bool turn_to_tray = false;
    bool above_all = false;
    bool show_feets = false;
};

// The largest "leave_clock_within_ms" taken.
inline constexpr int leave_clock_within_max_ms = 10000;

// Created before start-up, never freed.
AppState& app_state();

// "1.0"
const char* app_version();

// From the settings file into the state, as the window's pages and the
// headless service start: the receiver's (port, rate, 1PPS, talkers, feed)
// and the schedule's (with the last correction).
void app_state_load_receiver_settings(AppState& app);
void app_state_load_schedule_settings(AppState& app);
