// clock_correction: sentence assembly, the silence rule, corrections with and
// without 1PPS, and the 1PPS line test.
#include "clock/clock_correction.h"

#include "clock/day_number.h"
#include "clock/system_clock.h"
#include "clock/utc_time.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/settings.h"
#include "gps/nmea.h"
#include "gps/serial_port.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int sentence_limit = 511;

// The first line wait catches the next edge of the pulse, the second the
// edge after it, so that whichever edge marks the second comes second.
constexpr int first_pps_wait_ms = 1100;
constexpr int second_pps_wait_ms = 1500;

void correct_clock(AppState& app, int decoded)
{
    debug_trace("start corect procedure\n");
    const GpsFix fix = gps_fix_snapshot(app.gps_fix);
    if (fix.quality <= 0)
        return;

    const int ok = set_clock_from_fix(fix);
    if (app.use_pps) {
        const int use_cts = app.use_cts ? 1 : 0;
        const int first = com_wait_line_change(0, use_cts, first_pps_wait_ms);
        if (first == 0) {
            debug_trace("no first 1 pps\n");
        } else if (com_wait_line_change(0, use_cts, second_pps_wait_ms) == 1) {
            round_clock_to_second();
        } else {
            debug_trace("no 1 pps!!!\n");
        }
    }
    if (!ok)
        return;
    const DayNumber now = local_now_day_number();
    app.correct_time_jd = now;
    settings_set_double("correct_time_jd_prev", now);
    debug_trace("was corect with=%d\n", decoded);
    app.correction_requested = false;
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
}

}  // namespace

void analiz_com_thread_func()
{
    AppState& app = app_state();
    app.ring.analysis_cursor = app.ring.write_index.load(std::memory_order_acquire);
    debug_trace("start analiz_com_thread_func\n");

    char sentence[sentence_limit + 2];
    int count = 0;
    bool started = false;
    bool ended = false;
    double idle = 0;

    for (;;) {
        unsigned char byte;
        if (nmea_ring_read(app.ring, RingCursor::analysis, &byte, 1) == 0) {
            idle += 0.01;
            if (app.analysis_wakes_on_data)
                nmea_ring_wait(app.ring, RingCursor::analysis, std::chrono::milliseconds(10));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (idle > 2.0) {
                gps_fix_clear(app.gps_fix);
                app.state_1PPS = -1;
            }
            continue;
        }
        idle = 0;

        const char c = static_cast<char>(byte);
        if (started && c == '\r') {
            ended = true;
            sentence[count++] = c;
        } else if (!ended && c == '$') {
            started = true;
            sentence[count++] = c;
        } else if (started) {
            sentence[count++] = c;
        }

        const bool too_long = count > sentence_limit;
        // A zero byte inside would end the decoder's text early and hide the
        // checksum behind it: such a sentence is corrupt, not unchecked.
        if (!too_long && ended && std::memchr(sentence, '\0', static_cast<std::size_t>(count)) == nullptr) {
            sentence[count] = '\0';
            const int decoded = nmea_parse_sentence(sentence, static_cast<std::size_t>(count), app.gps_fix);
            if ((decoded == PARSE_GGA || decoded == PARSE_RMC) && app.correction_requested)
                correct_clock(app, decoded);
        }
        if (too_long || ended) {
            started = ended = false;
            count = 0;
        }

        if (app.pps_check_requested)
            test_pps_line(app);
    }
}

int set_clock_from_fix(const GpsFix& fix)
{
    UtcTime t = utc_from_100ns(system_clock_now_100ns());
    // Before the first RMC, or with a receiver's bogus date, the PC keeps its own.
    if (fix.year > 2007) {
        t.year = fix.year;
        if (fix.month != 0)
            t.month = fix.month;
        if (fix.day != 0)
            t.day = fix.day;
    }
    t.hour = fix.hour;
    t.minute = fix.minute;
    t.second = fix.second;
    t.millisecond = fix.millisecond;
    const auto time = utc_to_100ns(t);
    return time && system_clock_set_100ns(*time) ? 1 : 0;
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
    const std::int64_t ms = system_clock_now_100ns() / 10000;
    const bool ok = system_clock_set_100ns((ms + delta_ms) * 10000);
    system_clock_restore_priority();
    return ok ? 0 : -1;
}
