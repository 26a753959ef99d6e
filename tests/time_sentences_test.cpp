// Receivers that send no GGA, or date by ZDA, set the clock end to end: the
// simulator on a pseudo-terminal, the program's clock virtual.
#include "clock/clock_correction.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/settings.h"
#include "gps/nmea.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "test_support.h"

#include "../tools/gps_simulator/simulator_process.h"
#include "../tools/virtual_clock/program_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t ms_ns = 1000000;
constexpr std::int64_t day_ms = 86400000;

VirtualClock& clock_file()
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

void keep_trace(std::string_view text)
{
    std::lock_guard lock(traces_lock);
    traces.emplace_back(text);
}

bool traced(const std::string& text)
{
    std::lock_guard lock(traces_lock);
    return std::find(traces.begin(), traces.end(), text) != traces.end();
}

struct ReceiverCase {
    const char* what;
    std::vector<std::string> options;
    FixFrom fix_from;  // the rule the fix comes by
    bool dated;        // the receiver's sentences carry the date
    const char* told;  // a trace line that must come, or nullptr
};

void PrintTo(const ReceiverCase& c, std::ostream* os)
{
    *os << c.what;
}

class TimeSentencesPath : public ::testing::TestWithParam<ReceiverCase> {
protected:
    void TearDown() override
    {
        app_state().correction_requested = false;
        stop_thread_com_read();
        debug_trace_set_sink(nullptr);
        settings_set_file_name(settings_default_file_name);
    }
    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;
};

TEST_P(TimeSentencesPath, SetsTheClockRight)
{
    const ReceiverCase& c = GetParam();
    // Two days and 90 s off: only a dated receiver puts the day right.
    const std::int64_t off_ms = c.dated ? 2 * day_ms + 90000 : 90000;
    clock_file().offset_ns = off_ms * ms_ns;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    settings_set_file_name(dir.file("corvanta.ini"));
    debug_trace_set_sink(keep_trace);
    std::vector<std::string> args = {"--log", dir.file("sim.log")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    sim = std::make_unique<SimulatorProcess>(CORVANTA_SIMULATOR, args);
    ASSERT_FALSE(sim->pty().empty()) << "simulator said: " << sim->first_line();
    com_init_events();
    ASSERT_TRUE(com_bind_port(9, sim->pty()));
    AppState& app = app_state();
    app.com_port = 9;
    app.baudrate = 4800;
    app.correct_time_jd = -1;
    app.use_pps = false;
    app.clock_failure = ClockFailure::none;
    app.clock_retry_after_us = 0;
    start_clock_threads();
    ASSERT_EQ(start_thread_com_read(), 1);

    // The fix by its rule (RMC's status alone after 10 s of no GGA).
    ASSERT_TRUE(eventually(
        [&] {
            return gps_fix_field_load(app.gps_fix.quality) > 0 &&
                   gps_fix_field_load(app.gps_fix.fix_from) == static_cast<std::uint8_t>(c.fix_from);
        },
        15000ms));
    app.correction_requested = true;
    ASSERT_TRUE(eventually([&] { return !app.correction_requested; }, 3000ms));
    // Behind the truth by the receiver's latency (100 ms) only: the day too
    // for a dated receiver.
    const double error = static_cast<double>(program_now_ns() - machine_now_ns()) / ms_ns;
    EXPECT_NEAR(error, -100, 20);
    if (c.dated) {
        EXPECT_NE(gps_fix_field_load(app.gps_fix.year), 0);
    }
    if (c.told != nullptr) {
        EXPECT_TRUE(traced(std::string("nmea: ") + c.told + "\n")) << c.told;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, TimeSentencesPath,
    ::testing::Values(
        ReceiverCase{"zda_dated", {"--order", "gga,zda"}, FixFrom::gga, true, nullptr},
        ReceiverCase{"zda_first_gns", {"--order", "zda,gns"}, FixFrom::gns, true, "no GGA: the fix is taken from GNS"},
        ReceiverCase{"gns_only", {"--order", "gns"}, FixFrom::gns, false, "no GGA: the fix is taken from GNS"},
        ReceiverCase{"rmc_only", {"--order", "rmc"}, FixFrom::rmc_mode, true,
                     "no GGA or GNS: the fix is taken from RMC's status and mode indicator"},
        ReceiverCase{"rmc_only_without_mode", {"--order", "rmc", "--rmc-no-mode"}, FixFrom::rmc_status, true,
                     "no GGA or GNS for 10 s: the fix is taken from RMC's status, also without a mode indicator"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
