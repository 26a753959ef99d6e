// The analysis thread: takes the received bytes from the ring, assembles
// sentences, chooses among talkers and dates each new second, and hands the
// second to its bookkeeping and a pending correction; the silence rule, the
// GUI's line test, and the 1PPS watch beside the reader's open port.
#include "clock/clock_correction.h"
#include "clock/second_memory.h"

#include "clock/ntp_feed.h"
#include "clock/pps_watch.h"
#include "clock/precision_state.h"
#include "clock/second_decision.h"
#include "clock/system_clock.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/build_date.h"
#include "core/debug_trace.h"
#include "core/thread_name.h"
#include "gps/arrival_times.h"
#include "gps/nmea.h"
#include "gps/receiver_reader.h"
#include "gps/second_groups.h"
#include "gps/sentence_assembler.h"
#include "gps/serial_port.h"
#include "gps/sky_view.h"
#include "gps/talker_choice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// A second's first byte older than this when its sentence is decoded is
// not its start (bytes lost, a reader far behind).
constexpr std::int64_t burst_max_age = 2 * units_per_second;

// Runs up to 12 waits for a change on the 1PPS line, stopping at the first nonzero result; that
// result, or 0 if every wait gave 0, becomes state_1PPS. The request flag is cleared only
// afterwards, so the checks in the loop serve one request once.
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
    // Analysis starts at what has been written so far. Bytes already in the ring before this
    // thread starts are never decoded.
    std::uint64_t position = app.ring.written.load(std::memory_order_acquire);
    app.ring.analysis_cursor = static_cast<int>(position % NmeaRing::size);
    debug_trace("start analiz_com_thread_func\n");

    SentenceAssembler assembler{};
    TalkerChoice talkers{};
    SecondMemory memory{};
    // Ring position of the current sentence's '$'; it names the second's group and its arrival
    // time.
    std::uint64_t sentence_position = 0;
    auto last_byte_at = std::chrono::steady_clock::now();
    bool silent = false;
    // Whether the previous sentence was fed to the time server, so the feed is closed once when
    // that setting is turned off.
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
        // The read moves position past the bytes it returns, so the chunk's first byte sits at
        // position - count.
        const RingTake take = nmea_ring_read_at(app.ring, position, chunk, static_cast<int>(sizeof chunk));
        if (take.lost > 0) {
            // Fell behind (a slow clock set, a long wait): what was between is
            // gone, and the next sentence starts afresh.
            debug_trace("nmea: %llu received bytes lost: the analysis fell behind\n",
                        static_cast<unsigned long long>(take.lost));
            // Half a sentence and a second's group that spanned the gap cannot be completed, so
            // both start over.
            assembler = SentenceAssembler{};
            memory.groups = SecondGroups{};
        }
        const int count = take.count;
        if (count == 0) {
            if (app.pps_check_requested) {
                test_pps_line(app);
                // The line test has just overwritten state_1PPS, and a silent receiver must keep
                // -1 there, so the rule is applied again.
                if (silent)
                    silence_rule();
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            // The silent flag lets the rule run once per silence, not on every idle pass.
            if (!silent && now - last_byte_at > receiver_silent_after) {
                silent = true;
                silence_rule();
                if (memory.session != app.receiver_session)
                    tell_receiver_went(app, memory);
            }
            // When woken by data, a silent receiver waits with no deadline. Otherwise the deadline
            // falls 1 ms past the silence limit, so a byte-less wait ends just late enough for the
            // check above to find it exceeded.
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
        // Checked before any byte is decoded, so no sentence from the new session lands in the old
        // session's memory.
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
            // A '$' inside a sentence that has started does not move the recorded start.
            if (byte == '$' && !assembler.started)
                sentence_position = chunk_position + static_cast<std::uint64_t>(i);
            // Null until a whole sentence has been assembled.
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
                // The group starting at this very sentence, with no silence before it, means
                // seconds are not separated by pauses on the line; this is traced once per memory.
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
            // The seconds field is clamped to 59, so a leap second 23:59:60 gives (23·60+59)·60+59
            // = 86399, the same as 23:59:59.
            const int named_second = (gps_fix_field_load(app.gps_fix.hour) * 60 + gps_fix_field_load(app.gps_fix.minute)) * 60 +
                                     std::min<int>(gps_fix_field_load(app.gps_fix.second), 59);
            // An older second's sentence sent late dates nothing and sets nothing.
            if (!second_is_new(memory.newest_second, named_second))
                continue;
            memory.newest_second = named_second;
            // A snapshot, so clearing the quality for a void RMC leaves the shared fix untouched.
            GpsFix fix = gps_fix_snapshot(app.gps_fix);
            // A second an RMC opens with no fix has none, whatever the GGA
            // of the second before said.
            if (decoded == PARSE_RMC && fix.rmc_void != 0)
                fix.quality = 0;
            const ClockTarget target = clock_target_for_fix(fix, system_clock_now_100ns(), program_build_date());
            const bool good = gps_fix_quality_sets_clock(fix.quality) && target.refusal == ClockRefusal::none;
            std::optional<Second> second;
            // A second is dated only from a usable fix whose group's first byte is known and no
            // more than two seconds old. Otherwise there is no second, and the live offset is
            // cleared below.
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
            // With no request pending, the one-time traces and the pulse wait are reset, so the
            // next request traces again and starts its wait from its own first second.
            if (!app.correction_requested) {
                memory.requested_since.reset();
                memory.told_start = false;
                memory.told_waiting = false;
                memory.told_refusal = 0;
                app.implausible_date = 0;
            } else {
                // Set at the request's first new second; the pulse wait is measured from here.
                if (!memory.requested_since)
                    memory.requested_since = std::chrono::steady_clock::now();
                correct_clock(app, memory, decoded, fix, target, second, pulse);
            }
        }
        // The GUI is told once per chunk, not once per sentence.
        if (changed)
            app_changed();
        // Serves the line test while data is flowing, when the idle branch never runs.
        if (app.pps_check_requested)
            test_pps_line(app);
    }
}

void request_pps_check()
{
    AppState& app = app_state();
    // The flag is set before the wake, so a thread blocked in the ring wait finds it when it
    // wakes.
    app.pps_check_requested = true;
    nmea_ring_wake(app.ring);
}

namespace {

PpsWatch& running_watch()
{
    // Created on first use and kept for the rest of the process. It starts empty, with a callable
    // that does nothing.
    static PpsWatch* const watch = new PpsWatch(nullptr, [](PpsWatchThread*) {});
    return *watch;
}

void reader_opened(int port_number)
{
    precision_port_opened(com_port_device(port_number));
    // Each opening of the port replaces the held watch with a newly started one.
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
    // The hooks are installed on every call, even when the thread already runs.
    receiver_reader_set_port_hooks({reader_opened, reader_closed});
    // The exchange lets only the first caller start the thread.
    if (app.analysis_thread.exchange(true))
        return;
    try {
        std::thread(analiz_com_thread_func).detach();
    } catch (const std::system_error&) {
        // A thread that could not be created clears the flag, so a later call can try again.
        app.analysis_thread = false;
    }
}
