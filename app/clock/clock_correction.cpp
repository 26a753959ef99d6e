// clock_correction: sentence assembly, the silence rule, corrections with and
// without 1PPS, and the 1PPS line test.
#include "clock/clock_correction.h"

#include "clock/day_number.h"
#include "clock/system_clock.h"
#include "clock/utc_time.h"
#include "core/app_state.h"
#include "core/build_date.h"
#include "core/debug_trace.h"
#include "core/settings.h"
#include "gps/nmea.h"
#include "gps/sentence_assembler.h"
#include "gps/serial_port.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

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
    if (!gps_fix_quality_sets_clock(fix.quality)) {
        debug_trace("clock: fix quality %d (manual input or simulation) is not the satellites' time\n", fix.quality);
        return;
    }

    // A refused set leaves nothing to align to the pulse: the request stays
    // pending for the next second.
    const int ok = set_clock_from_fix(fix);
    if (!ok)
        return;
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

    SentenceAssembler assembler{};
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

        if (const char* sentence = sentence_assembler_take(assembler, static_cast<char>(byte))) {
            const int decoded = nmea_parse_sentence(sentence, std::strlen(sentence), app.gps_fix);
            if ((decoded == PARSE_GGA || decoded == PARSE_RMC) && app.correction_requested)
                correct_clock(app, decoded);
        }

        if (app.pps_check_requested)
            test_pps_line(app);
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
    switch (target.refusal) {
    case ClockRefusal::none:
        return system_clock_set_100ns(target.time_100ns) ? 1 : 0;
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
    const std::int64_t ms = system_clock_now_100ns() / 10000;
    const bool ok = system_clock_set_100ns((ms + delta_ms) * 10000);
    system_clock_restore_priority();
    return ok ? 0 : -1;
}
