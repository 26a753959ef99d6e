// Figures of the receiver-to-clock path: the program's clock error after a
// correction against the simulator's truth, the delays from a sentence's CR
// and from a pulse edge to the clock being set, and CPU time and wake-ups of
// an idle and of a receiving program. Runs only under the virtual clock.
#include "clock/clock_correction.h"
#include "clock/pps_watch.h"
#include "clock/precision.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"

#include "../gps_simulator/simulator_process.h"
#include "../virtual_clock/preload_guard.h"
#include "../virtual_clock/program_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Machine time at which the analysis thread began its last correction.
std::atomic<std::int64_t> correction_started_ns{0};

// Corrections that wanted 1PPS and were made from the sentences alone.
std::atomic<int> pulse_not_used{0};

// What each calibration learnt: the receiver's delay and the pulse's length.
std::vector<std::string> learnt;

// A step by someone else, made from inside each correction (ms; 0: none).
std::atomic<std::int64_t> step_during_correction_ms{0};
// Null until main has mapped the program's clock; until then note_trace cannot apply an armed
// step.
VirtualClock* bench_clock = nullptr;

// Trace sink installed by main for every line the program traces. Texts are compared exactly,
// trailing newline and spelling included, so they must match the program's trace lines to the
// byte. One line marks the start of a correction. Three lines say the correction went without the
// pulse.
void note_trace(std::string_view text)
{
    if (text == "start corect procedure\n") {
        // run_corrections reads this right after the correction, so it holds the machine time at
        // which this correction began.
        correction_started_ns = machine_now_ns();
        // A step armed by run_whole_second lands inside the correction, as if another program set
        // the clock. The step is in ms and the offset in ns: 3000 ms adds 3,000,000,000 ns.
        if (const std::int64_t step = step_during_correction_ms; step != 0 && bench_clock != nullptr)
            bench_clock->offset_ns += step * 1000000;
    }
    if (text.starts_with("clock: the 1PPS line") || text == "no 1 pps!!!\n" || text == "no first 1 pps\n") {
        // Reset by run_corrections before each row's loop and printed as that row's "no pps"
        // column.
        ++pulse_not_used;
        // Setting CORVANTA_BENCH_TRACE echoes these lines. The text already ends in its newline,
        // so no newline is added.
        if (std::getenv("CORVANTA_BENCH_TRACE") != nullptr)
            std::fprintf(stderr, "bench: %.*s", static_cast<int>(text.size()), text.data());
    }
}

// The simulator with its log, and that log's events.
class Simulator {
public:
    // Members initialise in declaration order, so log_ is built before process_, and with_files
    // can already use it. When no pty is announced, the whole bench stops with status 1 and shows
    // the simulator's first line.
    Simulator(const std::string& dir, const std::vector<std::string>& options)
        : log_(dir + "/sim.log"), process_(CORVANTA_SIMULATOR, with_files(dir, options))
    {
        if (process_.pty().empty()) {
            std::fprintf(stderr, "bench: simulator said %s\n", process_.first_line().c_str());
            std::exit(1);
        }
        // The same lines file that with_files passes to the simulator with --lines.
        setenv("CORVANTA_SIM_LINES", (dir + "/lines").c_str(), 1);
    }
    const std::string& pty() const { return process_.pty(); }
    // The fixed link dir/receiver rather than the pty. start_reader is given this path, so every
    // Simulator of a run shows the program one device name.
    std::string port() const { return std::filesystem::path(log_).parent_path() / "receiver"; }
    void command(const std::string& text) { process_.command(text); }

    // The "kind" event of the log nearest to ns (0 when none). The simulator
    // logs a CR just after writing it, so the program may be first.
    std::int64_t nearest_event(const char* kind, std::int64_t ns) const { return event_near(kind, ns, true); }

    // The latest "kind" event of the log at or before ns (0 when none).
    std::int64_t last_event_before(const char* kind, std::int64_t ns) const { return event_near(kind, ns, false); }

private:
    // options is taken by value. The file options go in front and the caller's options follow
    // them, and the caller's vector is left as it was.
    std::vector<std::string> with_files(const std::string& dir, std::vector<std::string> options) const
    {
        // One name for the receiver whatever pseudo-terminal it gets: its
        // delay is stored per device, and the corrections after a
        // calibration must find it.
        options.insert(options.begin(), {"--log", log_, "--lines", dir + "/lines", "--link", dir + "/receiver"});
        return options;
    }

    // Rereads the whole log on each call. either_side picks the event with the smallest |t - ns|.
    // Otherwise it picks the latest t at or before ns: with events at 3.0, 4.0 and 5.2 s and ns at
    // 5.0 s, it returns 4.0 s. It returns 0 when no line of this kind is found.
    std::int64_t event_near(const char* kind, std::int64_t ns, bool either_side) const
    {
        std::ifstream in(log_);
        std::string word;
        std::int64_t best = 0;
        for (std::string line; std::getline(in, line);) {
            std::istringstream s(line);
            s >> word;
            if (word != kind)
                continue;
            // Edge lines carry the line's name and level before the time, so those are read away
            // first.
            if (word == "edge") {
                std::string name;
                int level;
                s >> name >> level;
            }
            std::int64_t t = 0;
            s >> t;
            // best starts at 0, so the first candidate only has to beat |0 - ns|.
            if (either_side ? std::llabs(t - ns) < std::llabs(best - ns) : t <= ns && t > best)
                best = t;
        }
        return best;
    }

    std::string log_;
    SimulatorProcess process_;
};

struct Stats {
    double median;
    double p95;
    double max;
};

// Takes a copy and sorts it, then picks by nearest rank: index round(q × (n − 1)), capped at n −
// 1. With n = 20, the median is index round(9.5) = 10 and p95 is index round(18.05) = 18. An empty
// list gives NaN for all three, which printf shows as nan.
Stats stats(std::vector<double> v)
{
    if (v.empty())
        return {NAN, NAN, NAN};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), v.back()};
}

void start_reader(const std::string& pty, int baud)
{
    AppState& app = app_state();
    // The reader thread is stopped before the port and rate change, and started again after. Its
    // next open then uses the new device at the new baud rate.
    stop_thread_com_read();
    com_bind_port(9, pty);
    app.com_port = 9;
    app.baudrate = baud;
    start_thread_com_read();
    const auto end = std::chrono::steady_clock::now() + 5s;
    // Waits up to 5 s for a fix. It returns after the timeout even without one, so the correction
    // may start while the reader still has no fix.
    while (gps_fix_field_load(app.gps_fix.quality) <= 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
}

// One row of main's first table. Rows that give only six values keep wakes_on_data true; the "10
// ms polls" row sets it false.
struct Mode {
    const char* name;
    int pps_width_ms;  // 0: no 1PPS
    bool active_high;
    PpsEdgeChoice edge;
    bool calibrated;   // the receiver's delay measured first (against 1PPS)
    bool busy;         // both cores busy with other work
    bool wakes_on_data = true;
};

// Threads that keep every core busy while they live.
class BusyCores {
public:
    // Starts at least two threads, or one per hardware thread when there are more. Each spins on a
    // volatile counter so the loop stays in the program. A relaxed load is enough, since stop_
    // only has to be seen eventually.
    explicit BusyCores(bool on)
    {
        if (!on)
            return;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    // Runs when the owner goes out of scope. In run_corrections that is the function's end, so the
    // load covers the corrections and the reporting.
    ~BusyCores()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Polls every 5 ms up to limit. done() is asked once more at the end, so a condition met just at
// the deadline still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return done();
}

// The receiver's delay from a 60 s measurement against its pulse.
void calibrate(const std::string& dir, int baud, int latency_ms, int jitter_ms)
{
    // Uses the same dir and so the same receiver link. The delay stored for that device is the one
    // the following correction row finds.
    Simulator sim(dir, {"--baud", std::to_string(baud), "--latency", std::to_string(latency_ms), "--latency-jitter",
                        std::to_string(jitter_ms), "--pps", "cts"});
    AppState& app = app_state();
    app.use_pps = true;
    app.use_cts = true;
    app.pps_edge = static_cast<int>(PpsEdgeChoice::automatic);
    start_reader(sim.port(), baud);
    pps_watch_settings_changed();
    // pulse_ms is read after this wait. If health never turns good within 5 s, the recorded length
    // is whatever the status holds then.
    wait_for([] { return pps_status().health == PpsHealth::good; }, 5s);
    const int pulse_ms = pps_status().pulse_ms;
    receiver_delay_measure_start();
    // Allows 80 s for a measurement of about 60 s.
    wait_for([] { return receiver_delay_measurement().state != MeasureState::running; }, 80s);
    char line[160];
    // Columns follow the "Learnt" header that main prints after all correction rows.
    std::snprintf(line, sizeof line, "%5d  %12.3f %8.3f %14d\n", baud, receiver_delay_current().ms,
                  receiver_delay_measurement().spread_ms, pulse_ms);
    learnt.emplace_back(line);
    // The reader stops before sim is destroyed, so the program is not left reading from a receiver
    // that has gone away.
    stop_thread_com_read();
}

// Either calibrates with its own short-lived simulator or forgets any learnt delay, so an
// uncalibrated row never inherits the previous row's calibration. Each of the count rounds works
// in four steps: it puts the virtual clock up to 90 s off the truth, waits a random part of a
// second and asks for a correction. It then records the remaining error, three live offsets one
// second apart, and the CR and edge delays taken from the simulator's log.
void run_corrections(const std::string& dir, VirtualClock& clock, int baud, const Mode& mode, int count)
{
    constexpr int latency_ms = 100;
    constexpr int jitter_ms = 5;
    if (mode.calibrated)
        calibrate(dir, baud, latency_ms, jitter_ms);
    else
        receiver_delay_forget();
    std::vector<std::string> options = {"--baud", std::to_string(baud), "--latency", std::to_string(latency_ms),
                                        "--latency-jitter", std::to_string(jitter_ms)};
    if (mode.pps_width_ms > 0)
        options.insert(options.end(), {"--pps", "cts", "--pps-width", std::to_string(mode.pps_width_ms),
                                       "--pps-polarity", mode.active_high ? "high" : "low"});
    Simulator sim(dir, options);
    AppState& app = app_state();
    app.analysis_wakes_on_data = mode.wakes_on_data;
    app.use_pps = mode.pps_width_ms > 0;
    app.use_cts = true;
    app.pps_edge = static_cast<int>(mode.edge);
    start_reader(sim.port(), baud);
    pps_watch_settings_changed();
    if (mode.pps_width_ms > 0)
        wait_for([] { return pps_status().health == PpsHealth::good; }, 5s);
    // Created after the pulse has settled, so the start of the row runs on idle cores and only the
    // corrections run under load.
    const BusyCores busy(mode.busy);
    pulse_not_used = 0;

    // The seed comes from baud + width, so a row's offsets and pauses repeat from run to run. Rows
    // with the same baud and width share one sequence.
    std::mt19937 random(static_cast<unsigned>(baud + mode.pps_width_ms));
    std::uniform_int_distribution<std::int64_t> offset_ms(-90000, 90000);
    std::vector<double> errors;
    std::vector<double> cr_delays;
    std::vector<double> edge_delays;
    std::vector<double> live_differences;
    // With CORVANTA_BENCH_ONLY set, only rows whose name contains that text are measured. The
    // check comes after calibration and the simulator's start, so a skipped row still pays for
    // those.
    const std::vector<std::string> only = [] {
        std::vector<std::string> names;
        if (const char* e = std::getenv("CORVANTA_BENCH_ONLY"))
            names.emplace_back(e);
        return names;
    }();
    if (!only.empty() && std::string(mode.name).find(only[0]) == std::string::npos) {
        stop_thread_com_read();
        return;
    }
    for (int i = 0; i < count; ++i) {
        clock.offset_ns = offset_ms(random) * 1000000;
        // Start at a random point of the second, as a user's click would.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        app.correction_requested = true;
        // A correction counts as done once the program clears correction_requested. A try that
        // times out adds nothing to any column.
        if (!wait_for([&] { return !app.correction_requested; }, 6s)) {
            std::fprintf(stderr, "bench: a correction did not happen\n");
            continue;
        }
        // Program minus truth in ms: 2,500,000 ns ahead gives 2.5.
        errors.push_back(static_cast<double>(program_now_ns() - machine_now_ns()) / 1e6);
        const std::int64_t started = correction_started_ns;
        // The live offset against the truth, over the next seconds.
        for (int k = 0; k < 3; ++k) {
            std::this_thread::sleep_for(1s);
            const LiveOffset live = live_offset();
            if (live.source != OffsetSource::none)
                live_differences.push_back(live.ms - static_cast<double>(program_now_ns() - machine_now_ns()) / 1e6);
        }
        // The CR is searched on either side of the start, since the simulator logs a CR only after
        // writing it.
        const std::int64_t cr = sim.nearest_event("cr", started);
        if (cr > 0)
            cr_delays.push_back(static_cast<double>(started - cr) / 1e6);
        if (mode.pps_width_ms > 0) {
            const std::int64_t set = clock.last_set_real_ns;
            const std::int64_t edge = sim.last_event_before("edge", set);
            // Pairs the clock's last set with the latest pulse edge before it. The pair is kept
            // only when the set came after this correction began, so an earlier set is not
            // counted.
            if (edge > 0 && set > started)
                edge_delays.push_back(static_cast<double>(set - edge) / 1e6);
        }
    }
    stop_thread_com_read();

    // Takes its vector by value, so errors keeps its signs for signed_e.
    auto abs_all = [](std::vector<double> v) {
        for (double& x : v)
            x = std::fabs(x);
        return v;
    };
    const Stats e = stats(abs_all(errors));
    // The signed median shows which way the corrections lean. The other error columns use absolute
    // values.
    const Stats signed_e = stats(errors);
    const Stats c = stats(cr_delays);
    const Stats live = stats(abs_all(live_differences));
    // Columns line up with the header printed in main. The edge and "no pps" columns are added
    // only for rows that have a pulse.
    std::printf("%5d  %-34s %3zu  %9.3f %9.3f %9.3f %9.3f   %8.3f %8.3f   %7.1f %7.1f", baud, mode.name, errors.size(),
                signed_e.median, e.median, e.p95, e.max, live.median, live.p95, c.median, c.p95);
    if (mode.pps_width_ms > 0) {
        const Stats d = stats(edge_delays);
        std::printf("   %7.3f %7.3f   %d", d.median, d.p95, pulse_not_used.load());
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Receivers that break the easy assumptions: each correction's error
// against the truth, and how many were a whole second (or half of one) off.
struct WholeSecondRow {
    // Used both as the printed label and for CORVANTA_BENCH_ONLY matching.
    const char* name;
    std::vector<std::string> options;
    int baud;
    bool pps;
    // When set, the delay is typed by hand after the reader has started; receiver_delay_forget
    // runs first.
    std::optional<double> typed_delay_ms;
    // Armed in step_during_correction_ms for the whole row; note_trace applies it at each
    // correction's start.
    std::int64_t step_ms;
    // A row of 40 ms latency without a pulse expects −40: the clock lands 40 ms behind the truth.
    double expected_ms;  // the uncalibrated sentences are behind by the latency
};

void run_whole_second(const std::string& dir, VirtualClock& clock, const WholeSecondRow& row, int count)
{
    // The filter comes before anything starts here, so a skipped row costs nothing.
    if (const char* only = std::getenv("CORVANTA_BENCH_ONLY"); only != nullptr && std::string(row.name).find(only) == std::string::npos)
        return;
    std::vector<std::string> options = {"--baud", std::to_string(row.baud)};
    options.insert(options.end(), row.options.begin(), row.options.end());
    Simulator sim(dir, options);
    AppState& app = app_state();
    app.analysis_wakes_on_data = true;
    app.use_pps = row.pps;
    app.use_cts = true;
    app.pps_edge = static_cast<int>(PpsEdgeChoice::automatic);
    receiver_delay_forget();
    start_reader(sim.port(), row.baud);
    if (row.typed_delay_ms)
        receiver_delay_set_by_hand(*row.typed_delay_ms);
    pps_watch_settings_changed();
    if (row.pps)
        wait_for([] { return pps_status().health == PpsHealth::good; }, 5s);
    // The seed comes from baud + step_ms, so the two ±3 s step rows at 4800 baud get different
    // sequences.
    std::mt19937 random(static_cast<unsigned>(row.baud + row.step_ms));
    std::uniform_int_distribution<std::int64_t> offset_ms(-90000, 90000);
    std::vector<double> errors;
    int whole = 0;
    int missed = 0;
    // Cleared right after the loop, so later rows and the load runs see no step.
    step_during_correction_ms = row.step_ms;
    for (int i = 0; i < count; ++i) {
        clock.offset_ns = offset_ms(random) * 1000000;
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        app.correction_requested = true;
        // On a timeout the flag is cleared here, so the next request starts fresh, and the try is
        // counted as missed.
        if (!wait_for([&] { return !app.correction_requested; }, 8s)) {
            ++missed;
            app.correction_requested = false;
            continue;
        }
        // Error against where the clock should land. Take an expected −40 and a program 1040 ms
        // behind the truth: the error is −1000, which counts as whole.
        const double error = static_cast<double>(program_now_ns() - machine_now_ns()) / 1e6 - row.expected_ms;
        errors.push_back(error);
        // More than 400 ms off counts as a whole or half second.
        whole += std::fabs(error) > 400;
    }
    step_during_correction_ms = 0;
    stop_thread_com_read();
    for (double& e : errors)
        e = std::fabs(e);
    const Stats e = stats(errors);
    std::printf("%-44s %3zu  %9.3f %9.3f %9.3f   %5d %6d\n", row.name, errors.size(), e.median, e.p95, e.max, whole,
                missed);
    std::fflush(stdout);
}

void run_load(const std::string& dir, bool receiving, int seconds)
{
    // Always at 4800 baud. The idle case silences the simulator, so the port stays open but no
    // bytes arrive.
    Simulator sim(dir, {"--baud", "4800"});
    AppState& app = app_state();
    app.analysis_wakes_on_data = true;
    start_reader(sim.port(), 4800);
    if (!receiving)
        sim.command("silence");
    // The first 2 s after the reader starts are left out of the measurement.
    std::this_thread::sleep_for(2s);
    rusage before{};
    // RUSAGE_SELF covers every thread of this process, the reader and clock threads included.
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    stop_thread_com_read();
    auto cpu = [](const rusage& r) {
        // User plus system time, as seconds with the microseconds added in.
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // With --seconds 30 every figure is doubled.
    const double per_minute = 60.0 / seconds;
    // Voluntary and involuntary context switches together stand for the program's wake-ups.
    const double switches = static_cast<double>((after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw));
    std::printf("%-10s %10.3f %14.0f\n", receiving ? "receiving" : "idle", (cpu(after) - cpu(before)) * per_minute,
                switches * per_minute);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // It sets the clock: never without the virtual clock in front (tools/bench/run preloads it).
    require_virtual_clock();
    run_with_own_clock_file(argv);
    block_clock_sets();
    int count = 20;
    int whole_second_count = 25;
    int seconds = 30;
    // Options are read as pairs. Unknown names are skipped together with their value, and a last
    // name without a value is ignored. atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--corrections") == 0)
            count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--whole-second-corrections") == 0)
            whole_second_count = std::atoi(argv[i + 1]);
    }
    // The virtual clock file's folder holds the configuration, the settings file and each
    // Simulator's log, lines and link.
    const std::string work = std::filesystem::path(std::getenv("CORVANTA_VCLOCK")).parent_path();
    setenv("XDG_CONFIG_HOME", work.c_str(), 1);
    settings_set_file_name(work + "/corvanta.ini");
    // The sink is set before the clock threads start, so the first correction's trace is caught
    // too.
    debug_trace_set_sink(note_trace);
    com_init_events();
    start_clock_threads();
    VirtualClock* clock = map_program_clock();
    // Without the mapped clock no offset can be set or read, so the bench stops with 1.
    if (clock == nullptr)
        return 1;
    bench_clock = clock;

    std::printf("Clock error after a correction (program - truth, ms), the live offset against the truth (ms)\n"
                "and delays (ms); receiver latency 100 +- 5 ms; %d corrections each\n",
                count);
    std::printf("%5s  %-34s %3s  %9s %9s %9s %9s   %8s %8s   %7s %7s   %7s %7s   %s\n", "baud", "mode", "n", "err.med",
                "|err|med", "|err|p95", "|err|max", "live.med", "live.p95", "cr.med", "cr.p95", "edg.med", "edg.p95", "no pps");
    // Fields in order: name, pulse width (0 for none), active high, edge, calibrated, busy and,
    // optionally, wakes_on_data.
    const Mode modes[] = {
        {"NMEA, delay unknown", 0, true, PpsEdgeChoice::automatic, false, false},
        {"NMEA, delay unknown, 10 ms polls", 0, true, PpsEdgeChoice::automatic, false, false, false},
        {"NMEA, delay measured", 0, true, PpsEdgeChoice::automatic, true, false},
        {"1PPS auto, 100 ms high", 100, true, PpsEdgeChoice::automatic, false, false},
        {"1PPS auto, 1 ms high", 1, true, PpsEdgeChoice::automatic, false, false},
        {"1PPS auto, 100 ms low", 100, false, PpsEdgeChoice::automatic, false, false},
        {"1PPS auto, 1 ms low", 1, false, PpsEdgeChoice::automatic, false, false},
        {"1PPS auto, 500 ms square", 500, true, PpsEdgeChoice::automatic, false, false},
        {"1PPS trailing, 100 ms high", 100, true, PpsEdgeChoice::trailing, false, false},
        {"1PPS auto, 100 ms high, cores busy", 100, true, PpsEdgeChoice::automatic, false, true},
        {"1PPS auto, 1 ms low, cores busy", 1, false, PpsEdgeChoice::automatic, false, true},
    };
    // Every mode at 4800 baud first, then every mode at 9600.
    for (int baud : {4800, 9600})
        for (const Mode& mode : modes)
            run_corrections(work, *clock, baud, mode, count);

    std::printf("\nLearnt before the \"delay measured\" rows (ms): the receiver's delay (truth 100 +- 5), the\n"
                "spread of its samples, the 1PPS pulse's length (truth 100)\n%5s  %12s %8s %14s\n",
                "baud", "delay", "spread", "pulse");
    for (const std::string& line : learnt)
        std::printf("%s", line.c_str());

    // Fields in order: name, simulator options, baud, pulse, typed delay, step (ms), expected
    // landing (ms).
    const WholeSecondRow rows[] = {
        {"busy 98 %, NMEA, 40 ms late", {"--busy", "98", "--latency", "40"}, 4800, false, {}, 0, -40},
        {"busy 97 %, NMEA, 40 ms late", {"--busy", "97", "--latency", "40"}, 9600, false, {}, 0, -40},
        {"busy 98 %, 1PPS", {"--busy", "98", "--latency", "40", "--pps", "cts"}, 9600, true, {}, 0, 0},
        {"1150 ms late, 1PPS, delay typed", {"--latency", "1150", "--pps", "cts"}, 4800, true, 1150.0, 0, 0},
        {"square wave, 600 ms late, 1PPS", {"--latency", "600", "--pps", "cts", "--pps-width", "500"}, 4800, true,
         {}, 0, 0},
        {"typed delay 600 ms off, 1PPS", {"--latency", "50", "--pps", "cts"}, 4800, true, 650.0, 0, 0},
        {"step +3 s during the correction, 1PPS", {"--latency", "100", "--pps", "cts"}, 4800, true, {}, 3000, 0},
        {"step -3 s during the correction, 1PPS", {"--latency", "100", "--pps", "cts"}, 4800, true, {}, -3000, 0},
        {"step +3 s during the correction, NMEA", {"--latency", "100"}, 4800, false, {}, 3000, -100},
    };
    std::printf("\nWhole seconds: |error| against where the clock should land (ms), corrections a whole or half\n"
                "second off, and corrections that did not happen; %d corrections each\n%-44s %3s  %9s %9s %9s   %5s %6s\n",
                whole_second_count, "receiver", "n", "|err|med", "|err|p95", "|err|max", "whole", "missed");
    for (const WholeSecondRow& row : rows)
        run_whole_second(work, *clock, row, whole_second_count);

    std::printf("\nLoad over %d s, per minute\n%-10s %10s %14s\n", seconds, "program", "CPU s/min", "switches/min");
    run_load(work, false, seconds);
    run_load(work, true, seconds);
    // Removed only when a folder was named.
    if (const std::string own = own_clock_folder(); !own.empty())
        std::filesystem::remove_all(own);
    return 0;
}
