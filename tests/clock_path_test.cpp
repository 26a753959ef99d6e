// From the simulated receiver's bytes to the program's clock: corrections
// with and without 1PPS, the 1PPS line test, silence, and input that must
// never move the clock. Real threads, a real pseudo-terminal, the virtual
// clock (the machine's clock never moves).
#include "clock/clock_correction.h"
#include "clock/day_number.h"
#include "clock/pps_watch.h"
#include "clock/sleep_watch.h"
#include "clock/delay_calibration.h"
#include "clock/ntp_feed.h"
#include "clock/precision.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "gps/nmea.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "test_support.h"

#include "../tools/gps_simulator/simulator_process.h"
#include "../tools/virtual_clock/program_clock.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t ms_ns = 1000000;
constexpr std::int64_t day_ms = 86400000;
// Where a step from the pulse lands against the truth: on the chosen edge,
// not on the other one (a 100 ms pulse's width away) nor where the sentences
// put it (100 ms and more late). How close is the benchmark's figure
// (tools/bench/run, with and without busy cores), not these tests'.
constexpr double on_the_edge_ms = 25;

// The program's clock minus the truth, in milliseconds.
double clock_error_ms()
{
    return static_cast<double>(program_now_ns() - machine_now_ns()) / ms_ns;
}

VirtualClock& program_clock()
{
    static VirtualClock* clock = map_program_clock();
    if (clock == nullptr) {
        std::fprintf(stderr, "no virtual clock file\n");
        std::abort();
    }
    return *clock;
}

std::mutex traces_lock;
std::vector<std::string> traces;

// Called with each trace on the thread that wrote it (a test steps the
// clock from inside a correction with it).
std::function<void(std::string_view)> on_trace;

void keep_trace(std::string_view text)
{
    if (std::getenv("CORVANTA_TRACE") != nullptr)
        std::fprintf(stderr, "trace: %.*s", static_cast<int>(text.size()), text.data());
    if (on_trace)
        on_trace(text);
    std::lock_guard lock(traces_lock);
    traces.emplace_back(text);
}

int trace_count_starting(const std::string& prefix)
{
    std::lock_guard lock(traces_lock);
    return static_cast<int>(
        std::count_if(traces.begin(), traces.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

int trace_count(const std::string& text)
{
    std::lock_guard lock(traces_lock);
    return static_cast<int>(std::count(traces.begin(), traces.end(), text));
}

class ClockPath : public ::testing::Test {
protected:
    // Starts the simulator with options and the reader on its port, with the
    // program's clock off by offset_ms.
    void start(const std::vector<std::string>& options, std::int64_t offset_ms = 90000, bool with_lines = true,
               bool wait_for_fix = true)
    {
        program_clock().offset_ns = offset_ms * ms_ns;
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        settings_set_file_name(dir.file("corvanta.ini"));
        debug_trace_set_sink(keep_trace);

        std::vector<std::string> args = {"--log", dir.file("sim.log")};
        if (with_lines) {
            args.insert(args.end(), {"--lines", dir.file("lines")});
            setenv("CORVANTA_SIM_LINES", dir.file("lines").c_str(), 1);
        }
        args.insert(args.end(), options.begin(), options.end());
        sim = std::make_unique<SimulatorProcess>(CORVANTA_SIMULATOR, args);
        ASSERT_FALSE(sim->pty().empty()) << "simulator said: " << sim->first_line();

        com_init_events();
        ASSERT_TRUE(com_bind_port(9, link.empty() ? sim->pty() : link));
        AppState& app = app_state();
        app.com_port = 9;
        app.baudrate = 4800;
        app.correct_time_jd = -1;
        app.use_pps = false;
        app.use_cts = true;
        app.clock_failure = ClockFailure::none;
        app.clock_retry_after_us = 0;
        start_clock_threads();
        ASSERT_EQ(start_thread_com_read(), 1);
        if (wait_for_fix) {
            ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.satellites) != 0; }, 3000ms))
                << "no sentence from the simulator";
        }
    }

    void TearDown() override
    {
        on_trace = nullptr;
        app_state().correction_requested = false;
        app_state().gps_only = false;
        stop_thread_com_read();
        debug_trace_set_sink(nullptr);
        settings_set_file_name(settings_default_file_name);
    }

    bool corrected_within(std::chrono::milliseconds limit)
    {
        return eventually([] { return !app_state().correction_requested; }, limit);
    }

    TempDir dir;
    // Where the simulator links its port (a /dev/serial/by-id name), and the
    // program's port is bound to; empty: the port is bound to the pty itself.
    std::string link;
    std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(ClockPath, RequestedCorrectionSetsTheClockAndRecordsIt)
{
    start({});
    AppState& app = app_state();
    EXPECT_NEAR(clock_error_ms(), 90000, 50);

    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    const double error = clock_error_ms();
    // The sentence's time at the start of its first byte: behind the truth
    // by the receiver's latency (100 ms), which the program does not know.
    EXPECT_NEAR(error, -100, 10);
    EXPECT_EQ(program_clock().set_count, 1u);
    EXPECT_EQ(trace_count("was corect with=1\n"), 1);

    EXPECT_NEAR(app.correct_time_jd, local_now_day_number(), 2.0 / 86400);
    double stored = 0;
    EXPECT_EQ(settings_get_double("correct_time_jd_prev", stored, 0), SETTINGS_FOUND);
    EXPECT_NEAR(stored, app.correct_time_jd, 1e-6);

    // The history has it: the offset the sentences showed, and the step.
    const std::vector<HistoryRecord> history = history_log_read(history_log_file());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, HistoryKind::correction);
    EXPECT_EQ(history[0].source, HistorySource::nmea);
    EXPECT_NEAR(history[0].offset_ms, 90100, 10);
    EXPECT_NEAR(history[0].step_ms, -90100, 10);

    // The RMC of the same second, and the seconds after: nothing more.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(program_clock().set_count, 1u);
}

// A refused set (here: no right, and no timedated on the test's bus) keeps
// the request and its reason, and is not asked again for a minute: asking
// timedated can take seconds each time.
TEST_F(ClockPath, RefusedSetStaysPendingSaysWhyAndWaitsAMinute)
{
    start({});
    AppState& app = app_state();
    program_clock().refuse_set = 1;
    const int before = trace_count("start corect procedure\n");
    const std::int64_t asked_at = g_get_monotonic_time();
    app.correction_requested = true;
    ASSERT_TRUE(eventually([&] { return app.clock_failure == ClockFailure::no_bus; }, 5000ms));
    // The seconds after the refusal: no second try.
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(trace_count("start corect procedure\n") - before, 1);
    EXPECT_NEAR(static_cast<double>(app.clock_retry_after_us - asked_at), 60e6, 2e6);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_EQ(app.correct_time_jd, -1.0);
    EXPECT_NEAR(clock_error_ms(), 90000, 50);
    EXPECT_EQ(read_file(dir.file("corvanta.ini")).find("correct_time_jd_prev"), std::string::npos);
    // The reason in words, told once: the retry refused alike says nothing new.
    const std::string told = "clock: not set: no D-Bus system bus; tried again every minute while it is refused\n";
    EXPECT_EQ(trace_count(told), 1);
    app.clock_retry_after_us = 0;
    ASSERT_TRUE(eventually([&] { return app.clock_retry_after_us > 0; }, 5000ms));
    EXPECT_EQ(trace_count(told), 1);
    EXPECT_EQ(trace_count_starting("clock: not set"), 1);

    // A minute on, with the right to set it: set, and the reason gone.
    program_clock().refuse_set = 0;
    app.clock_retry_after_us = 0;
    ASSERT_TRUE(corrected_within(2500ms));
    EXPECT_NEAR(clock_error_ms(), 0, 700);
    EXPECT_EQ(app.clock_failure, ClockFailure::none);
}

// No fix, then a fix whose time is not the satellites' (refused at every
// sentence, said once), then a fix: set.
TEST_F(ClockPath, WaitsForAFix)
{
    start({"--quality", "0"});
    AppState& app = app_state();
    app.correction_requested = true;
    std::this_thread::sleep_for(2200ms);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), -1);
    EXPECT_EQ(program_clock().set_count, 0u);

    sim->command("quality 8");
    std::this_thread::sleep_for(3000ms);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_EQ(trace_count("clock: fix quality 8 (manual input or simulation) is not the satellites' time\n"), 1);
    EXPECT_EQ(program_clock().set_count, 0u);

    sim->command("quality 1");
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_NEAR(clock_error_ms(), 0, 700);
}

struct DateCase {
    const char* what;
    std::vector<std::string> options;
    bool date_applied;
    bool refused = false;  // a date no rollover explains: nothing is set
};

void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathDates : public ClockPath, public ::testing::WithParamInterface<DateCase> {};

TEST_P(ClockPathDates, OnlyADateAfter2007IsApplied)
{
    // Two days and 90 s off: the time of day is always put right, the date
    // only from an RMC with a believable year.
    start(GetParam().options, 2 * day_ms + 90000);
    // An RMC, where there is one, is decoded before the request.
    AppState& app = app_state();
    const std::vector<std::string>& options = GetParam().options;
    if (std::find(options.begin(), options.end(), "--no-rmc") == options.end()) {
        ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.year) != 0; }, 3000ms));
    }
    app.correction_requested = true;
    if (GetParam().refused) {
        EXPECT_FALSE(corrected_within(3000ms));
        EXPECT_EQ(program_clock().set_count, 0u);
        EXPECT_GE(trace_count_starting("clock: receiver date 2006-06-15 is not plausible"), 1);
        return;
    }
    ASSERT_TRUE(corrected_within(3000ms));
    const double error = clock_error_ms();
    const double days = std::round(error / day_ms);
    EXPECT_NEAR(error - days * day_ms, 0, 700);
    if (GetParam().date_applied) {
        EXPECT_EQ(days, 0);
    } else {
        EXPECT_GE(days, 1);
    }  // the PC's date stays (2 days, or 1 or 3 right at midnight)
}

INSTANTIATE_TEST_SUITE_P(Receivers, ClockPathDates,
                         ::testing::Values(DateCase{"with_rmc", {}, true},
                                           DateCase{"without_rmc", {"--no-rmc"}, false},
                                           // 2006 is two week rollovers before the build: no
                                           // counter that wrapped once, and moved on twice it
                                           // would land years ahead.
                                           DateCase{"year_2006", {"--date", "150606"}, false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// The receiver's UTC runs utc_offset_s ahead of the machine's clock, so that
// its midnight comes in a few seconds; the program's clock is off that
// truth by pc_off_ms.
struct MidnightCase {
    const char* what;
    int latency_ms;
    int request_s;  // when the correction is asked for, from the receiver's midnight
    std::int64_t pc_off_ms;
    bool rmc;
    bool waits;  // no date to be had: nothing is set until the PC's date fits
};

void PrintTo(const MidnightCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathMidnight : public ClockPath, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(ClockPathMidnight, TheClockLandsOnTheRightDay)
{
    const MidnightCase& c = GetParam();
    const std::int64_t now_s = machine_now_ns() / (1000 * ms_ns);
    const std::int64_t midnight_real_s = now_s + 4;
    // The next receiver midnight at midnight_real_s.
    const std::int64_t offset_s = ((midnight_real_s / 86400 + 1) * 86400 - midnight_real_s) % 86400;
    std::vector<std::string> options = {"--latency", std::to_string(c.latency_ms), "--utc-offset",
                                        std::to_string(offset_s)};
    if (!c.rmc)
        options.emplace_back("--no-rmc");
    start(options, offset_s * 1000 + c.pc_off_ms);
    AppState& app = app_state();
    const std::uint32_t sets_before = program_clock().set_count;

    const std::int64_t request_ns = (midnight_real_s + c.request_s) * 1000 * ms_ns;
    ASSERT_GT(request_ns, machine_now_ns()) << "the simulator started too late for this case";
    std::this_thread::sleep_for(std::chrono::nanoseconds(request_ns - machine_now_ns()));
    app.correction_requested = true;
    if (c.waits) {
        EXPECT_FALSE(corrected_within(3500ms));
        EXPECT_EQ(program_clock().set_count, sets_before);
        EXPECT_NEAR(clock_error_ms() - static_cast<double>(offset_s) * 1000, c.pc_off_ms, 50);
        // Refused at every sentence, told once.
        EXPECT_EQ(trace_count_starting("clock: no receiver date"), 1);
        return;
    }
    ASSERT_TRUE(corrected_within(3500ms));
    // Behind the receiver's truth by its latency and the line, never a day.
    const double error = clock_error_ms() - static_cast<double>(offset_s) * 1000;
    EXPECT_LT(error, 5) << c.what;
    EXPECT_GT(error, -c.latency_ms - 400) << c.what;
    EXPECT_EQ(program_clock().set_count, sets_before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Midnight, ClockPathMidnight,
    ::testing::Values(MidnightCase{"last_second_latency_50", 50, -1, 90000, true, false},
                      MidnightCase{"last_second_latency_400", 400, -1, 90000, true, false},
                      MidnightCase{"at_midnight_latency_50", 50, 0, -90000, true, false},
                      MidnightCase{"at_midnight_latency_400", 400, 0, 90000, true, false},
                      MidnightCase{"no_rmc_pc_ahead", 400, -1, 90000, false, false},
                      MidnightCase{"no_rmc_pc_behind_across_midnight", 50, 0, -90000, false, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A receiver with the week-number rollover fault sends today's date 1024
// weeks back: the date moved on by one rollover is believed where the PC's
// clock agrees within a day, or cannot be believed itself; a date two
// rollovers back (seen: "220899" today) is never moved on twice.
struct RolloverCase {
    const char* what;
    int weeks_back;
    std::int64_t pc_off_ms;
    bool applied;
};

void PrintTo(const RolloverCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathRollover : public ClockPath, public ::testing::WithParamInterface<RolloverCase> {};

TEST_P(ClockPathRollover, OneRolloverWhereThePcClockAgrees)
{
    const RolloverCase& c = GetParam();
    const std::time_t rolled =
        static_cast<std::time_t>(machine_now_ns() / (1000 * ms_ns) + 2 - c.weeks_back * 7LL * 86400);
    std::tm utc{};
    gmtime_r(&rolled, &utc);
    char date[8];
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    // Past midnight the fixed date would be a day behind: none of that here.
    if (machine_now_ns() / (1000 * ms_ns) % 86400 > 86400 - 10)
        GTEST_SKIP() << "too close to midnight UTC for a fixed date";
    start({"--date", date}, c.pc_off_ms);
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app_state().gps_fix.year) != 0; }, 2000ms));
    app_state().correction_requested = true;
    if (!c.applied) {
        EXPECT_FALSE(corrected_within(3000ms)) << "sent " << date;
        EXPECT_EQ(program_clock().set_count, 0u);
        EXPECT_GE(trace_count_starting("clock: receiver date "), 1);
        EXPECT_NEAR(clock_error_ms(), static_cast<double>(c.pc_off_ms), 50);
        return;
    }
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_NEAR(clock_error_ms(), 0, 700) << "sent " << date;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ClockPathRollover,
    ::testing::Values(RolloverCase{"one_rollover_pc_hours_off", 1024, 2 * 3600 * 1000, true},
                      RolloverCase{"one_rollover_pc_days_off", 1024, 3 * day_ms, false},
                      // A PC clock before the program was built: a dead battery.
                      RolloverCase{"one_rollover_pc_years_behind", 1024, -27LL * 365 * day_ms, true},
                      RolloverCase{"two_rollovers", 2048, 90000, false}),
    [](const auto& info) { return std::string(info.param.what); });

void use_pps(bool cts, PpsEdgeChoice edge = PpsEdgeChoice::automatic)
{
    AppState& app = app_state();
    app.use_cts = cts;
    app.pps_edge = static_cast<int>(edge);
    app.use_pps = true;
    pps_watch_settings_changed();
}

struct PpsCase {
    const char* what;
    std::vector<std::string> options;
    PpsEdgeChoice edge;
    double error_ms;  // where the clock must land against the truth
};

void PrintTo(const PpsCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathPps : public ClockPath, public ::testing::WithParamInterface<PpsCase> {};

TEST_P(ClockPathPps, ClockLandsOnTheChosenEdge)
{
    const PpsCase& c = GetParam();
    std::vector<std::string> options = {"--latency", "300", "--pps", "cts"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    start(options);
    use_pps(true, c.edge);
    AppState& app = app_state();
    // The pulse learnt before the request.
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 10000ms));
    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(5000ms));
    EXPECT_NEAR(clock_error_ms(), c.error_ms, on_the_edge_ms);
    const std::vector<HistoryRecord> history = history_log_read(history_log_file());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().source, HistorySource::pps);
    EXPECT_EQ(trace_count("no first 1 pps\n"), 0);
    EXPECT_EQ(trace_count("no 1 pps!!!\n"), 0);
    EXPECT_EQ(program_clock().set_count, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pulses, ClockPathPps,
    ::testing::Values(PpsCase{"automatic_1ms", {"--pps-width", "1"}, PpsEdgeChoice::automatic, 0},
                      PpsCase{"automatic_100ms", {"--pps-width", "100"}, PpsEdgeChoice::automatic, 0},
                      PpsCase{"automatic_inverted_100ms", {"--pps-polarity", "low"}, PpsEdgeChoice::automatic, 0},
                      PpsCase{"automatic_inverted_1ms", {"--pps-polarity", "low", "--pps-width", "1"},
                              PpsEdgeChoice::automatic, 0},
                      PpsCase{"automatic_square_wave", {"--pps-width", "500"}, PpsEdgeChoice::automatic, 0},
                      PpsCase{"leading", {}, PpsEdgeChoice::leading, 0},
                      PpsCase{"trailing_inverted", {"--pps-polarity", "low"}, PpsEdgeChoice::trailing, 0},
                      // A pulse's end chosen as the second: behind by its width.
                      PpsCase{"trailing_of_a_100ms_pulse", {}, PpsEdgeChoice::trailing, -100},
                      PpsCase{"late_receiver", {"--latency", "550", "--latency-jitter", "40"},
                              PpsEdgeChoice::automatic, 0},
                      PpsCase{"late_receiver_1ms_leading", {"--latency", "520", "--pps-width", "1"},
                              PpsEdgeChoice::leading, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ClockPath, PpsOnDsrLandsOnItsEdge)
{
    start({"--pps", "dsr", "--pps-width", "1"});
    use_pps(false);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 10000ms));
    app_state().correction_requested = true;
    ASSERT_TRUE(corrected_within(5000ms));
    EXPECT_NEAR(clock_error_ms(), 0, on_the_edge_ms);
}

struct BadPulseCase {
    const char* what;
    std::vector<std::string> options;
    PpsHealth health;
    const char* trace;
};

void PrintTo(const BadPulseCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathBadPulse : public ClockPath, public ::testing::WithParamInterface<BadPulseCase> {};

// A pulse that is not one is never used: the clock is set from the
// sentences alone, as without 1PPS, and the 1PPS state says why.
TEST_P(ClockPathBadPulse, SentencesAloneSetTheClock)
{
    const BadPulseCase& c = GetParam();
    start(c.options);
    use_pps(true);
    EXPECT_TRUE(eventually([&] { return pps_status().health == c.health; }, 6000ms))
        << "health " << static_cast<int>(pps_status().health);
    app_state().correction_requested = true;
    ASSERT_TRUE(corrected_within(5000ms));
    // 100 ms of receiver latency, not known to the program.
    EXPECT_NEAR(clock_error_ms(), -100, 15);
    EXPECT_EQ(trace_count(c.trace), 1);
    EXPECT_EQ(program_clock().set_count, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pulses, ClockPathBadPulse,
    ::testing::Values(
        BadPulseCase{"nothing_on_the_line", {"--pps", "none"}, PpsHealth::no_pulse, "no first 1 pps\n"},
        BadPulseCase{"flapping", {"--pps", "cts", "--pps-flap"}, PpsHealth::flapping,
                     "clock: the 1PPS line changes more than twice a second: not used\n"},
        BadPulseCase{"not_on_the_second", {"--pps", "cts", "--pps-drift", "50"}, PpsHealth::phase_moving,
                     "clock: the 1PPS line does not change on the second: not used\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ClockPath, PulseThatStopsIsForgotten)
{
    start({"--pps", "cts"});
    use_pps(true);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 4000ms));
    EXPECT_TRUE(pps_status().leading);
    // The pulse's phase, not the 900 ms between pulses; how exactly its ends
    // are stamped is the benchmark's matter.
    EXPECT_NEAR(pps_status().pulse_ms, 100, 25);
    sim->command("pps none");
    EXPECT_TRUE(eventually([] { return pps_status().health == PpsHealth::no_pulse; }, 3000ms));
}

bool measured_within(std::chrono::milliseconds limit)
{
    return eventually([] { return receiver_delay_measurement().state != MeasureState::running; }, limit);
}

TEST_F(ClockPath, DelayMeasuredAgainstThePulseTakesNmeaToTheMillisecond)
{
    start({"--latency", "230", "--latency-jitter", "5", "--pps", "cts"});
    use_pps(true);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 4000ms));
    receiver_delay_measure_start();
    ASSERT_TRUE(measured_within(75s));
    ASSERT_EQ(receiver_delay_measurement().state, MeasureState::done);
    const ReceiverDelay delay = receiver_delay_current();
    EXPECT_EQ(delay.source, DelaySource::pps);
    // The receiver's delay, not none or a second; how close is the benchmark's figure.
    EXPECT_NEAR(delay.ms, 230, 10);
    std::string stored;
    EXPECT_EQ(settings_read("receiver_delay:" + sim->pty(), stored, 128, ""), SETTINGS_FOUND);
    EXPECT_EQ(parse_receiver_delay(stored)->source, DelaySource::pps);

    // The live offset: the PC clock is 90 s ahead.
    EXPECT_EQ(live_offset().source, OffsetSource::pps);
    EXPECT_NEAR(live_offset().ms, 90000, on_the_edge_ms);

    // Without the pulse, the sentences now set the clock within a few ms.
    app_state().use_pps = false;
    pps_watch_settings_changed();
    ASSERT_TRUE(eventually([] { return live_offset().source == OffsetSource::nmea_calibrated; }, 3000ms));
    EXPECT_NEAR(live_offset().ms, 90000, 10);
    app_state().correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_NEAR(clock_error_ms(), 0, 8);
}

TEST_F(ClockPath, DelayMeasuredAgainstASynchronisedClock)
{
    start({"--latency", "180"}, 0);
    program_clock().report_synchronised = 1;
    receiver_delay_measure_start();
    ASSERT_TRUE(measured_within(75s));
    program_clock().report_synchronised = 0;
    ASSERT_EQ(receiver_delay_measurement().state, MeasureState::done);
    EXPECT_EQ(receiver_delay_current().source, DelaySource::synced_clock);
    EXPECT_NEAR(receiver_delay_current().ms, 180, 10);
}

TEST_F(ClockPath, DelayThatWillNotSettleIsNotStored)
{
    start({"--latency", "250", "--latency-jitter", "120", "--pps", "cts"});
    receiver_delay_set_by_hand(87);
    use_pps(true);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 4000ms));
    receiver_delay_measure_start();
    ASSERT_TRUE(measured_within(75s));
    EXPECT_EQ(receiver_delay_measurement().state, MeasureState::unsettled);
    EXPECT_GT(receiver_delay_measurement().spread_ms, 50);
    EXPECT_EQ(receiver_delay_current().source, DelaySource::by_hand);
    EXPECT_EQ(receiver_delay_current().ms, 87);
    std::string stored;
    settings_read("receiver_delay:" + sim->pty(), stored, 128, "");
    EXPECT_EQ(parse_receiver_delay(stored)->ms, 87);
}

TEST_F(ClockPath, NoReferenceNoMeasurement)
{
    start({});
    receiver_delay_measure_start();
    ASSERT_TRUE(measured_within(10s));
    EXPECT_EQ(receiver_delay_measurement().state, MeasureState::no_reference);
    EXPECT_EQ(receiver_delay_current().source, DelaySource::none);
}

TEST_F(ClockPath, LateReceiverWithItsDelayKnownGetsItsSecond)
{
    // 560 ms after the second: rounding the sentence's time would give the
    // next second.
    start({"--latency", "560"});
    receiver_delay_set_by_hand(560);
    app_state().correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_NEAR(clock_error_ms(), 0, 8);
}

TEST_F(ClockPath, ScheduledCorrectionLeavesAClockThatIsRightAlone)
{
    start({"--pps", "cts"}, 3);
    use_pps(true);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 4000ms));
    AppState& app = app_state();
    // 3 ms off, left alone within 30: the margin is for a loaded machine's late stamps.
    app.leave_clock_within_ms = 30;
    app.correction_scheduled = true;
    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_EQ(trace_count_starting("clock: +"), 1);
    EXPECT_GE(app.correct_time_jd, 0);

    // Asked for by the user, the step is made.
    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_EQ(program_clock().set_count, 1u);
    EXPECT_NEAR(clock_error_ms(), 0, on_the_edge_ms);
    app.leave_clock_within_ms = 0;
}

// Feeding the time server. The server sets the clock: the program never
// does, feeds only seconds that carry the receiver's own date, and tells
// the server how good each sample is. On units of this process alone: a
// time server of this machine may read 0 and 1.

// Two units without a segment, the first even, from a place this process's id picks.
int free_feed_units()
{
    for (int i = 0; i < 50; ++i) {
        const int unit = 150 + static_cast<int>((::getpid() + i) % 50) * 2;
        if (::shmget(ntp_shm_key_base + unit, 0, 0) < 0 && ::shmget(ntp_shm_key_base + unit + 1, 0, 0) < 0)
            return unit;
    }
    return -1;
}

struct FedUnit {
    ShmTime sample;
    shmid_ds info;
};

// What a server reads from a unit: a sample whose count did not move while
// it was copied, and the segment's owner and mode.
std::optional<FedUnit> read_unit(int unit)
{
    const int id = ::shmget(ntp_shm_key_base + unit, 0, 0);
    if (id < 0)
        return std::nullopt;
    FedUnit fed{};
    if (::shmctl(id, IPC_STAT, &fed.info) != 0)
        return std::nullopt;
    void* at = ::shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1))
        return std::nullopt;
    const auto* shm = static_cast<const ShmTime*>(at);
    bool whole = false;
    for (int tries = 0; tries < 100 && !whole; ++tries) {
        const int count = shm->count;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::memcpy(static_cast<void*>(&fed.sample), at, sizeof fed.sample);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        whole = shm->valid == 1 && shm->count == count && fed.sample.count == count;
    }
    ::shmdt(at);
    if (!whole)
        return std::nullopt;
    return fed;
}

// The sample's PC time minus its reference time, in ms.
double received_minus_reference_ms(const ShmTime& s)
{
    return static_cast<double>(s.receiveTimeStampSec - s.clockTimeStampSec) * 1000 +
           (static_cast<double>(s.receiveTimeStampNSec) - static_cast<double>(s.clockTimeStampNSec)) / ms_ns;
}

class ClockPathFeeding : public ClockPath {
protected:
    void SetUp() override
    {
        unit = free_feed_units();
        ASSERT_GE(unit, 2) << "no free pair of shared memory units";
        app_state().feed_first_unit = unit;
        app_state().feed_time_server = true;
    }

    void TearDown() override
    {
        app_state().feed_time_server = false;
        ClockPath::TearDown();
        ntp_feed_close();
        app_state().feed_first_unit = 0;
        for (int u : {unit, unit + 1})
            if (const int id = ::shmget(ntp_shm_key_base + u, 0, 0); id >= 0)
                ::shmctl(id, IPC_RMID, nullptr);
    }

    // A sample of the unit (0: NMEA, 1: 1PPS) that satisfies condition; a
    // unit just attached is first watched for 3 s.
    std::optional<FedUnit> fed_when(int which, const std::function<bool(const ShmTime&)>& condition,
                                    std::chrono::milliseconds limit = 8000ms)
    {
        std::optional<FedUnit> fed;
        if (!eventually([&] { return (fed = read_unit(unit + which)) && condition(fed->sample); }, limit))
            return std::nullopt;
        return fed;
    }

    int unit = -1;
};

TEST_F(ClockPathFeeding, NeverSetsTheClockAndFeedsTheSentencesAndThePulse)
{
    start({"--pps", "cts"});
    use_pps(true);
    AppState& app = app_state();
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 10000ms));

    // A request is answered by the server, not by a step.
    app.correction_requested = true;
    ASSERT_TRUE(eventually([&] { return !app.correction_requested; }, 3000ms));
    EXPECT_EQ(trace_count("clock: the time server sets the clock from the samples it is fed: no correction here\n"),
              1);
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_NEAR(clock_error_ms(), 90000, 50);
    for (const HistoryRecord& record : history_log_read(history_log_file()))
        EXPECT_NE(record.kind, HistoryKind::correction);

    // Each unit a sample a second, in the count/valid protocol, with the
    // receiver's second and the PC clock then.
    const std::int64_t now_s = machine_now_ns() / (1000 * ms_ns);
    const auto first = fed_when(0, [](const ShmTime&) { return true; });
    ASSERT_TRUE(first) << "nothing fed on unit " << unit;
    const auto nmea = fed_when(0, [&](const ShmTime& s) { return s.count > first->sample.count; });
    ASSERT_TRUE(nmea) << "the NMEA unit is not fed every second";
    const auto pps = fed_when(1, [](const ShmTime&) { return true; });
    ASSERT_TRUE(pps) << "nothing fed on unit " << unit + 1;
    for (const FedUnit* fed : {&*nmea, &*pps}) {
        const ShmTime& s = fed->sample;
        EXPECT_EQ(s.mode, 1);
        EXPECT_EQ(s.count % 2, 0);
        EXPECT_EQ(s.leap, 0);
        EXPECT_EQ(s.nsamples, 3);
        EXPECT_NEAR(static_cast<double>(s.clockTimeStampSec), static_cast<double>(now_s), 5);
        EXPECT_EQ(s.clockTimeStampNSec, 0u);
        EXPECT_EQ(s.clockTimeStampUSec, 0);
        // Made by the program for its owner alone: no local user may feed the server.
        EXPECT_EQ(fed->info.shm_perm.mode & 0777, 0600);
        EXPECT_EQ(fed->info.shm_perm.uid, ::geteuid());
        EXPECT_EQ(fed->info.shm_segsz, sizeof(ShmTime));
    }
    // The sentence's first byte, the receiver's 100 ms late included while
    // its delay is unknown; the pulse's edge.
    EXPECT_EQ(nmea->sample.precision, -1);
    EXPECT_NEAR(received_minus_reference_ms(nmea->sample), 90100, 30);
    EXPECT_EQ(pps->sample.precision, -20);
    EXPECT_NEAR(received_minus_reference_ms(pps->sample), 90000, 30);

    // The receiver's delay known: taken off, and the sample said to be better.
    receiver_delay_set_by_hand(100);
    const auto calibrated = fed_when(0, [](const ShmTime& s) { return s.precision == -10; });
    ASSERT_TRUE(calibrated) << "the NMEA precision does not become -10";
    EXPECT_NEAR(received_minus_reference_ms(calibrated->sample), 90000, 30);
    EXPECT_EQ(program_clock().set_count, 0u);
}

// A receiver that sends RMC before GGA says the fix is lost in the RMC
// first: that second is fed nothing, although the GGA before had a fix.
TEST_F(ClockPathFeeding, NothingFedForTheSecondAnRmcSaysTheFixIsLost)
{
    start({"--order", "rmc,gga"});
    ASSERT_TRUE(fed_when(0, [](const ShmTime&) { return true; })) << "nothing fed on unit " << unit;
    sim->command("quality 0");
    // The GGA of the first second without a fix, read before the next RMC.
    const GpsFix& fix = app_state().gps_fix;
    int lost = -1;
    ASSERT_TRUE(eventually([&] {
        if (gps_fix_field_load(fix.quality) > 0)
            return false;
        lost = (gps_fix_field_load(fix.hour) * 60 + gps_fix_field_load(fix.minute)) * 60 +
               gps_fix_field_load(fix.second);
        return true;
    }, 4000ms));
    std::this_thread::sleep_for(2000ms);
    const auto last = read_unit(unit);
    ASSERT_TRUE(last);
    const int fed = static_cast<int>((last->sample.clockTimeStampSec % 86400 + 86400) % 86400);
    EXPECT_EQ(fed, (lost + 86399) % 86400) << "the last second fed is not the one before the fix was lost";
}

// A time of day on the PC's own date would feed the server its own clock back.
TEST_F(ClockPathFeeding, FeedsOnlySecondsWithTheReceiversDate)
{
    start({"--no-rmc", "--pps", "cts"});
    use_pps(true);
    ASSERT_TRUE(eventually([] { return live_offset().source == OffsetSource::pps; }, 10000ms))
        << "the seconds are not looked at: 1PPS health " << static_cast<int>(pps_status().health) << ", offset from "
        << static_cast<int>(live_offset().source);
    // Seconds looked at, none fed: no segment is even made.
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(ntp_feed_status(FeedUnit::nmea).samples, 0u);
    EXPECT_EQ(ntp_feed_status(FeedUnit::pps).samples, 0u);
    EXPECT_FALSE(read_unit(unit));
    EXPECT_FALSE(read_unit(unit + 1));

    sim->command("rmc");
    EXPECT_TRUE(fed_when(0, [](const ShmTime&) { return true; }));
    EXPECT_TRUE(fed_when(1, [](const ShmTime&) { return true; }));
}

struct PpsTestCase {
    const char* what;
    std::vector<std::string> options;
    bool use_cts;
    bool with_lines;
    int state;
};

void PrintTo(const PpsTestCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathPpsTest : public ClockPath, public ::testing::WithParamInterface<PpsTestCase> {};

TEST_P(ClockPathPpsTest, LineTestReportsWhatItSaw)
{
    const PpsTestCase& c = GetParam();
    start(c.options, 0, c.with_lines);
    AppState& app = app_state();
    app.use_cts = c.use_cts;
    app.state_1PPS = 2;
    request_pps_check();
    ASSERT_TRUE(eventually([&] { return !app.pps_check_requested; }, 4000ms));
    EXPECT_EQ(app.state_1PPS, c.state);
    EXPECT_EQ(trace_count("state_1PPS=" + std::to_string(c.state) + " pps_use_cts=" +
                          std::to_string(c.use_cts ? 1 : 0) + "\n"),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ClockPathPpsTest,
    ::testing::Values(PpsTestCase{"pulse_on_cts", {"--pps", "cts"}, true, true, 1},
                      PpsTestCase{"pulse_on_dsr", {"--pps", "dsr"}, false, true, 1},
                      PpsTestCase{"pulse_on_the_other_line", {"--pps", "cts"}, false, true, 0},
                      PpsTestCase{"port_without_modem_lines", {"--pps", "cts"}, true, false, -1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ClockPath, SilenceForgetsTheFixAndThePpsState)
{
    start({});
    AppState& app = app_state();
    app.state_1PPS = 1;
    sim->command("silence");
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.satellites) == 0; }, 4500ms));
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), 0);
    EXPECT_EQ(app.state_1PPS, -1);
    sim->command("resume");
    EXPECT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }, 3000ms));
}

// A sentence for the simulator's raw command, its checksum right or wrong.
std::string raw_sentence(const std::string& body, bool right = true)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    if (!right)
        sum ^= 0x5A;
    char tail[16];
    std::snprintf(tail, sizeof tail, "*%02X\\r\\n", sum);
    return "raw $" + body + tail;
}

TEST_F(ClockPath, NoiseNeverMovesTheClock)
{
    // Boat instruments' sentences are well-formed but no satellite's.
    start({"--talker", "II", "--extra", "GPGSV,1,1,01,01,40,083,46"}, 90000, true, false);
    AppState& app = app_state();
    app.correction_requested = true;
    sim->command(raw_sentence("GPGGA,010203.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,", false));
    sim->command("raw $GPGGA,010204.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,\\0*12\\r\\n");
    sim->command("raw $GPGGA,010205.00,4807.0380,N,01131.0000,E,1,08,0.9," + std::string(600, '9') + "\\r\\n");
    sim->command("raw $GPGGA,010206.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,\\n\\n");
    sim->command("raw \\x00\\xff\\x80$$$,,,,*\\r\\r\\n");
    sim->command(raw_sentence("GPGGA,010207.,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"));
    sim->command(raw_sentence("GPGGA,010208.00,4807.0380,N,01131.0000,E,1,8,0.9,545.4,M,46.9,M,,"));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_NEAR(clock_error_ms(), 90000, 50);
    EXPECT_TRUE(eventually([] { return trace_count("nmea: $IIGGA ignored: talker II is no satellite system\n") >= 1; },
                           3000ms));

    // And a good sentence after all that is taken.
    const std::time_t now = static_cast<std::time_t>(machine_now_ns() / 1000000000);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char body[128];
    std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    sim->command(raw_sentence(body));
    ASSERT_TRUE(corrected_within(2000ms));
    EXPECT_NEAR(clock_error_ms(), 0, 1500);
}

// Receivers of today: the same sentences under other satellite systems'
// talkers, alone or several a second. The clock is set as from "$GP".
struct TalkerCase {
    const char* what;
    std::vector<std::string> options;
    const char* ignored;  // a trace line that must come, or nullptr
};

void PrintTo(const TalkerCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathTalkers : public ClockPath, public ::testing::WithParamInterface<TalkerCase> {};

TEST_P(ClockPathTalkers, SetAsFromGps)
{
    start(GetParam().options);
    AppState& app = app_state();
    const char* ignored = GetParam().ignored;
    ASSERT_TRUE(eventually(
        [&] {
            return gps_fix_field_load(app.gps_fix.year) != 0 &&
                   (ignored == nullptr || trace_count(std::string("nmea: ") + ignored + "\n") >= 1);
        },
        3000ms));
    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    // Behind by the receiver's latency, as a "$GP" receiver's sentences put it.
    EXPECT_NEAR(clock_error_ms(), -100, 10);
    EXPECT_EQ(program_clock().set_count, 1u);
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), 1);
    EXPECT_NE(gps_fix_field_load(app.gps_fix.year), 0);
    if (GetParam().ignored != nullptr) {
        EXPECT_GE(trace_count(std::string("nmea: ") + GetParam().ignored + "\n"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ClockPathTalkers,
    ::testing::Values(TalkerCase{"gps", {}, nullptr},
                      TalkerCase{"combined_only", {"--talker", "GN"}, nullptr},
                      TalkerCase{"glonass_only", {"--talker", "GL"}, nullptr},
                      TalkerCase{"beidou_rmc_first", {"--talker", "BD", "--order", "rmc,gga"}, nullptr},
                      TalkerCase{"gps_then_combined",
                                 {"--talker", "GP,GN"},
                                 "$GPGGA ignored: the receiver sends $GNGGA too"},
                      TalkerCase{"combined_then_glonass",
                                 {"--talker", "GN,GL"},
                                 "$GLGGA ignored: this second's GGA is $GNGGA's"}),
    [](const auto& info) { return std::string(info.param.what); });

// Sentences the clock must never be set from, whatever else is on the wire.
struct IgnoredCase {
    const char* what;
    std::vector<std::string> options;
    bool gps_only;
    const char* ignored;  // the start of a trace line that must come
};

void PrintTo(const IgnoredCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathIgnored : public ClockPath, public ::testing::WithParamInterface<IgnoredCase> {};

// The request comes once the receiver has shown what it sends: before
// that, the first sentence of all is believed, as no later one can be
// waited for.
TEST_P(ClockPathIgnored, NeverSetsTheClockAndSaysWhy)
{
    const IgnoredCase& c = GetParam();
    AppState& app = app_state();
    app.gps_only = c.gps_only;
    const std::string ignored = std::string("nmea: ") + c.ignored;
    start(c.options, 90000, true, false);
    ASSERT_TRUE(eventually([&] { return trace_count_starting(ignored) >= 1; }, 2500ms));
    const int before = trace_count_starting(ignored);
    app.correction_requested = true;
    // Three more seconds' sentences refused while the request waits.
    EXPECT_TRUE(eventually([&] { return trace_count_starting(ignored) - before >= 3; }, 6000ms));
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_NEAR(clock_error_ms(), 90000, 50);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, ClockPathIgnored,
    ::testing::Values(
        IgnoredCase{"instruments", {"--talker", "WI,HC"}, false, "$WIGGA ignored: talker WI is no satellite system"},
        IgnoredCase{"three_letter_talker", {"--talker", "GPS"}, false, "$GPSGGA ignored: talker GPS is no satellite"},
        IgnoredCase{"combined_ahead_of_gps",
                    {"--talker", "GP,GN", "--talker-skew", "5"},
                    false,
                    "$GNGGA ignored: it names"},
        // The first talker wrong: the combined one, preferred, is right.
        IgnoredCase{"gps_ahead_of_combined",
                    {"--talker", "GP,GN", "--utc-offset", "5", "--talker-skew", "-5"},
                    false,
                    "$GNGGA ignored: it names"},
        IgnoredCase{"gps_behind_combined",
                    {"--talker", "GN,GP", "--talker-skew", "-1"},
                    false,
                    "$GPGGA ignored: it names"},
        IgnoredCase{"gps_only_setting", {"--talker", "GN,GL"}, true, "$GNGGA ignored: GPS satellites only"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ClockPath, TalkersAgreeingAgainSetTheClock)
{
    start({"--talker", "GN,GP", "--talker-skew", "3"}, 90000, true, false);
    AppState& app = app_state();
    const std::string disagree = "nmea: $GPGGA ignored: it names";
    ASSERT_TRUE(eventually([&] { return trace_count_starting(disagree) >= 1; }, 2500ms));
    const int before = trace_count_starting(disagree);
    app.correction_requested = true;
    EXPECT_TRUE(eventually([&] { return trace_count_starting(disagree) - before >= 2; }, 5000ms));
    EXPECT_EQ(program_clock().set_count, 0u);
    sim->command("talker-skew 0");
    ASSERT_TRUE(corrected_within(5000ms));
    EXPECT_NEAR(clock_error_ms(), -100, 10);
}

TEST_F(ClockPath, GpsOnlyTakesTheGpsSentencesOfAMix)
{
    app_state().gps_only = true;
    start({"--talker", "GN,GP", "--satellites", "11"});
    AppState& app = app_state();
    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_NEAR(clock_error_ms(), -100, 10);
    EXPECT_EQ(app.gnss_systems.load(), gnss_gps);
    app.gps_only = false;
    ASSERT_TRUE(eventually([&] { return app.gnss_systems.load() == (gnss_gps | gnss_combined); }, 2000ms));
}

// The receiver away and back: absent at the start, unplugged during a 1PPS
// correction and back under another name, unplugged again and again, and a
// machine that slept.

const std::string away_trace = "receiver disconnected: waiting for COM9\n";
const std::string back_trace = "receiver back on COM9\n";

TEST_F(ClockPath, ReceiverAbsentAtStartIsReadAndCorrectsOncePluggedIn)
{
    link = dir.file("usb-GPS_Receiver_A1234-if00");
    start({"--link", link, "--absent"}, 90000, true, false);
    AppState& app = app_state();
    app.correction_requested = true;
    ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 9; }, 1000ms));
    std::this_thread::sleep_for(5000ms);
    EXPECT_TRUE(app.correction_requested);
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_TRUE(is_thread_com_read_running());

    sim->command("plug");
    // The next try, within 2 s, then the next second's sentences.
    ASSERT_TRUE(corrected_within(4000ms));
    EXPECT_NEAR(clock_error_ms(), -100, 15);
    EXPECT_EQ(app.receiver_away_port, 0);
    EXPECT_EQ(trace_count("no open com=9 baudrate=4800\n"), 1);
    EXPECT_EQ(trace_count(away_trace), 1);
    EXPECT_EQ(trace_count(back_trace), 1);
}

TEST_F(ClockPath, UnpluggedDuringAPpsCorrectionFoundUnderAnotherNameServesTheRequest)
{
    link = dir.file("usb-GPS_Receiver_A1234-if00");
    // The pulse not there yet: a scheduled correction waits for it.
    start({"--link", link, "--pps", "none"});
    use_pps(true, PpsEdgeChoice::leading);
    AppState& app = app_state();
    const std::string first_name = sim->pty();
    app.correction_scheduled = true;
    app.correction_requested = true;
    // Pulled while the correction waits for the pulse.
    ASSERT_TRUE(eventually(
        [&] { return trace_count("clock: waiting for the 1PPS pulse before the correction\n") == 1; }, 2500ms));
    sim->command("pps cts");
    sim->command("pull");
    ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 9; }, 1000ms));
    ASSERT_TRUE(eventually(
        [] { return trace_count("clock: the receiver went away during the correction: the request stays pending\n") == 1; },
        3500ms));
    EXPECT_TRUE(app.correction_requested);
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), 0);

    sim->command("plug");
    const std::string second_name = sim->next_pty(2000);
    ASSERT_FALSE(second_name.empty());
    EXPECT_NE(second_name, first_name);
    ASSERT_TRUE(corrected_within(6000ms));
    EXPECT_NEAR(clock_error_ms(), 0, on_the_edge_ms);
    EXPECT_EQ(program_clock().set_count, 1u);
    const std::vector<HistoryRecord> history = history_log_read(history_log_file());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().source, HistorySource::pps);
    EXPECT_EQ(trace_count(away_trace), 1);
    EXPECT_EQ(trace_count(back_trace), 1);
}

// What the process holds: descriptors, threads, file locks.
struct Held {
    int descriptors;
    int threads;
    int locks;
    bool operator==(const Held&) const = default;
};

void PrintTo(const Held& h, std::ostream* os)
{
    *os << h.descriptors << " descriptors, " << h.threads << " threads, " << h.locks << " locks";
}

int entries_in(const char* folder)
{
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

Held held_now()
{
    // /proc/locks names the holder's process in its fifth field.
    int locks = 0;
    std::istringstream lines(read_file("/proc/locks"));
    const std::string pid = std::to_string(::getpid());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        locks += field == pid;
    }
    // Less the one the listing itself holds open.
    return Held{entries_in("/proc/self/fd") - 1, entries_in("/proc/self/task"), locks};
}

TEST_F(ClockPath, UnpluggedAndRepluggedEverySecondLeavesNothingBehind)
{
    link = dir.file("usb-GPS_Receiver_A1234-if00");
    start({"--link", link, "--pps", "cts"});
    use_pps(true);
    AppState& app = app_state();
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 10000ms));
    const Held before = held_now();
    ASSERT_EQ(before.locks, 1);  // the open port's

    // Away a second, then back until the reader has it again: each round a
    // disconnect and a reconnect, some while the port is read, some while
    // the pulse watch waits.
    int rounds = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        sim->command("pull");
        std::this_thread::sleep_for(1000ms);
        sim->command("plug");
        ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 0; }, 3000ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (rounds % 8)));
        ++rounds;
    }
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.satellites) != 0; }, 3000ms));
    // The last round's threads and descriptors let go.
    EXPECT_TRUE(eventually([&] { return held_now() == before; }, 3000ms));
    EXPECT_EQ(held_now(), before);
    EXPECT_EQ(trace_count(away_trace), rounds);
    EXPECT_EQ(trace_count(back_trace), rounds);

    stop_thread_com_read();
    const Held stopped = held_now();
    EXPECT_EQ(stopped.locks, 0);
    EXPECT_LT(stopped.threads, before.threads);
}

TEST_F(ClockPath, ResumeFromSleepTriesAFailedPortAtOnceButOwnStepsAreNoResume)
{
    link = dir.file("usb-GPS_Receiver_A1234-if00");
    start({"--link", link, "--absent"}, 90000, true, false);
    AppState& app = app_state();
    machine_woke_from_sleep();  // a look learns the clocks as the test set them
    EXPECT_FALSE(machine_woke_from_sleep());
    // Timed from the reader's first try: its own next one is 2 s on, long
    // after the resume has to have found the port.
    ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 9; }, 1000ms));
    const auto tried = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(tried + 300ms);
    sim->command("plug");
    std::this_thread::sleep_until(tried + 400ms);
    program_clock().offset_ns += 3600LL * 1000 * ms_ns;  // an hour asleep
    ASSERT_TRUE(machine_woke_from_sleep());
    const auto woke = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 0; }, 1500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - woke, 300ms);
    EXPECT_EQ(trace_count_starting("resume: the clock moved +3600.0 s"), 1);

    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    EXPECT_FALSE(machine_woke_from_sleep());
}

// Receivers as people own them: a line busy to the end of each second,
// sentences after the next pulse, a square wave, a stored delay that is
// wrong, a step by someone else in the middle of a correction. Never a
// whole second (nor half of one) wrong.
struct WholeSecondCase {
    const char* what;
    std::vector<std::string> options;
    int baud;
    bool pps;
    PpsEdgeChoice edge;
    std::optional<double> typed_delay_ms;
    std::int64_t step_ms;  // by someone else, while the correction runs
    double error_ms;       // where the clock lands against the truth
    double within_ms;
};

void PrintTo(const WholeSecondCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClockPathWholeSecond : public ClockPath, public ::testing::WithParamInterface<WholeSecondCase> {};

TEST_P(ClockPathWholeSecond, LandsOnItsOwnSecond)
{
    const WholeSecondCase& c = GetParam();
    std::vector<std::string> options = {"--baud", std::to_string(c.baud)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    start(options);
    app_state().baudrate = c.baud;
    stop_thread_com_read();
    ASSERT_EQ(start_thread_com_read(), 1);
    if (c.typed_delay_ms)
        receiver_delay_set_by_hand(*c.typed_delay_ms);
    if (c.pps) {
        use_pps(true, c.edge);
        ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 5000ms));
    }
    ASSERT_TRUE(eventually([] { return gps_fix_field_load(app_state().gps_fix.satellites) != 0; }, 4000ms));
    if (c.step_ms != 0) {
        // The step comes after the correction began and before its set.
        on_trace = [&c](std::string_view text) {
            if (text == "start corect procedure\n")
                program_clock().offset_ns += c.step_ms * ms_ns;
        };
    }
    app_state().correction_requested = true;
    ASSERT_TRUE(corrected_within(5000ms));
    EXPECT_NEAR(clock_error_ms(), c.error_ms, c.within_ms);
    EXPECT_EQ(program_clock().set_count, 1u);
    // What the page shows afterwards says the same.
    if (c.pps) {
        ASSERT_TRUE(eventually([] { return live_offset().source == OffsetSource::pps; }, 3000ms));
        EXPECT_NEAR(live_offset().ms, clock_error_ms(), on_the_edge_ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ClockPathWholeSecond,
    ::testing::Values(
        // Sentences fill 97-98 % of each second: no pause before the next.
        WholeSecondCase{"busy_9600_nmea", {"--busy", "97", "--latency", "40"}, 9600, false, PpsEdgeChoice::automatic,
                        std::nullopt, 0, -40, 15},
        WholeSecondCase{"busy_4800_nmea", {"--busy", "98", "--latency", "40"}, 4800, false, PpsEdgeChoice::automatic,
                        std::nullopt, 0, -40, 15},
        WholeSecondCase{"busy_9600_pps", {"--busy", "98", "--latency", "40", "--pps", "cts"}, 9600, true,
                        PpsEdgeChoice::automatic, std::nullopt, 0, 0, on_the_edge_ms},
        // Second N after pulse N+1: its delay typed, from the data sheet.
        WholeSecondCase{"second_late_pps_typed_delay", {"--latency", "1150", "--pps", "cts"}, 4800, true,
                        PpsEdgeChoice::automatic, 1150.0, 0, 0, on_the_edge_ms},
        // Typed for another receiver: the pulse is the truth.
        WholeSecondCase{"typed_delay_600ms_off", {"--latency", "50", "--pps", "cts"}, 4800, true,
                        PpsEdgeChoice::automatic, 650.0, 0, 0, on_the_edge_ms},
        WholeSecondCase{"square_wave_600ms_late", {"--latency", "600", "--pps", "cts", "--pps-width", "500"}, 4800,
                        true, PpsEdgeChoice::automatic, std::nullopt, 0, 0, on_the_edge_ms},
        WholeSecondCase{"leading_chosen_600ms_late", {"--latency", "600", "--pps", "cts"}, 4800, true,
                        PpsEdgeChoice::leading, std::nullopt, 0, 0, on_the_edge_ms},
        WholeSecondCase{"step_3s_ahead_during_pps", {"--latency", "100", "--pps", "cts"}, 4800, true,
                        PpsEdgeChoice::automatic, std::nullopt, 3000, 0, on_the_edge_ms},
        WholeSecondCase{"step_3s_back_during_nmea", {"--latency", "100"}, 4800, false, PpsEdgeChoice::automatic,
                        std::nullopt, -3000, -100, 15}),
    [](const auto& info) { return std::string(info.param.what); });

// With the edge chosen and the pulse not learnt yet (1PPS just turned on),
// a receiver whose sentences come late in the second still gets its own.
TEST_F(ClockPath, ChosenEdgeBeforeThePulseIsLearntWaitsForIt)
{
    start({"--latency", "700", "--pps", "cts"});
    use_pps(true, PpsEdgeChoice::leading);
    app_state().correction_requested = true;
    ASSERT_TRUE(corrected_within(8000ms));
    EXPECT_NEAR(clock_error_ms(), 0, on_the_edge_ms);
    EXPECT_EQ(history_log_read(history_log_file()).back().source, HistorySource::pps);
}

// A stored delay the pulse keeps contradicting is taken as stale: not used,
// measured again, and nothing stored until a measurement settles.
TEST_F(ClockPath, StoredDelayThePulseContradictsIsMeasuredAgain)
{
    start({"--latency", "50", "--pps", "cts"});
    receiver_delay_set_by_hand(650);
    use_pps(true);
    ASSERT_TRUE(eventually([] { return receiver_delay_current().stale; }, 8000ms));
    EXPECT_EQ(receiver_delay_measurement().state, MeasureState::running);
    EXPECT_EQ(trace_count_starting("delay: the stored delay does not match the pulse"), 1);
    // The NMEA offset no longer takes the wrong delay.
    app_state().use_pps = false;
    pps_watch_settings_changed();
    EXPECT_TRUE(eventually([] { return live_offset().source == OffsetSource::none; }, 3000ms));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(live_offset().source, OffsetSource::none);
}

// "Measure" against the pulse of a receiver a second late keeps the typed
// delay's second: it never stores the latency less a second.
TEST_F(ClockPath, MeasureOfASecondLateReceiverKeepsItsSecond)
{
    start({"--latency", "1150", "--latency-jitter", "3", "--pps", "cts"});
    receiver_delay_set_by_hand(1100);
    use_pps(true);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 5000ms));
    receiver_delay_measure_start();
    ASSERT_TRUE(measured_within(75s));
    ASSERT_EQ(receiver_delay_measurement().state, MeasureState::done);
    EXPECT_EQ(receiver_delay_current().source, DelaySource::pps);
    EXPECT_NEAR(receiver_delay_current().ms, 1150, 10);
}

// A step of the PC clock during a measurement against it restarts it: the
// samples from before a time daemon put the clock right are not the
// receiver's delay.
TEST_F(ClockPath, MeasurementAgainstTheClockRestartsAfterAStep)
{
    start({"--latency", "180"}, 300);
    program_clock().report_synchronised = 1;
    receiver_delay_measure_start();
    std::this_thread::sleep_for(3200ms);
    program_clock().offset_ns -= 300 * ms_ns;
    ASSERT_TRUE(eventually([] { return trace_count("delay: the PC clock was stepped: measurement started again\n") == 1; },
                           3000ms));
    ASSERT_TRUE(measured_within(75s));
    program_clock().report_synchronised = 0;
    ASSERT_EQ(receiver_delay_measurement().state, MeasureState::done);
    EXPECT_NEAR(receiver_delay_current().ms, 180, 10);
}

// The time server fed this program's NMEA samples follows them: a clock it
// keeps is no reference to measure the receiver against.
TEST_F(ClockPath, NoMeasurementAgainstOwnFeed)
{
    start({});
    app_state().feed_time_server = true;
    receiver_delay_measure_start();
    app_state().feed_time_server = false;
    EXPECT_EQ(receiver_delay_measurement().state, MeasureState::own_feed);
    EXPECT_EQ(trace_count_starting("delay: not measured: the time server is fed"), 1);
}

// A scheduled correction while the pulse is momentarily gone keeps a clock
// that 1PPS set right, rather than put it back by the receiver's latency.
TEST_F(ClockPath, ScheduledCorrectionWaitsForALostPulse)
{
    start({"--latency", "200", "--pps", "cts"}, 0);
    use_pps(true);
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::good; }, 5000ms));
    sim->command("pps none");
    ASSERT_TRUE(eventually([] { return pps_status().health == PpsHealth::no_pulse; }, 4000ms));
    AppState& app = app_state();
    app.correction_scheduled = true;
    app.correction_requested = true;
    EXPECT_FALSE(corrected_within(3000ms));
    EXPECT_EQ(program_clock().set_count, 0u);
    EXPECT_EQ(trace_count("clock: waiting for the 1PPS pulse before the correction\n"), 1);
    sim->command("pps cts");
    ASSERT_TRUE(corrected_within(8000ms));
    EXPECT_NEAR(clock_error_ms(), 0, on_the_edge_ms);
    EXPECT_EQ(history_log_read(history_log_file()).back().source, HistorySource::pps);
}

// Left alone only where the offset is known: the sentences alone hold the
// receiver's latency, so a clock that latency behind looks right to them.
TEST_F(ClockPath, LeftAloneOnlyWhenTheOffsetIsKnown)
{
    start({"--latency", "100"}, -97);
    AppState& app = app_state();
    app.leave_clock_within_ms = 5;
    app.correction_scheduled = true;
    app.correction_requested = true;
    ASSERT_TRUE(corrected_within(3000ms));
    app.leave_clock_within_ms = 0;
    EXPECT_EQ(program_clock().set_count, 1u);
    EXPECT_EQ(trace_count_starting("clock: +"), 0);
}

}  // namespace
