// The Windows serial back end on a real COM port: under Wine, COM7 leads to
// the receiver simulator's pseudo-terminal (see serial_under_wine).
// Usage: serial_win32_test PORT COMMAND_FIFO SIMULATOR_LOG WINE_ERRORS [gtest options]
// The FIFO feeds the simulator's stdin; the simulator pulses CTS at 1 Hz and
// logs each edge with the machine's clock, which is this process's clock
// too (the virtual clock's offset stays 0). WINE_ERRORS is the file Wine's
// error messages of its sync channel go to: the clock changes it refused.
#include "clock/pps_model.h"
#include "clock/pps_watch.h"
#include "clock/system_clock.h"
#include "core/app_state.h"
#include "core/pc_clock.h"
#include "gps/serial_port.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int port_number = 0;
std::string command_fifo;
std::string simulator_log;
std::string wine_errors;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_difference = 11644473600LL;
constexpr long long ms_ns = 1000000;

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void tell_simulator(const std::string& command)
{
    std::ofstream fifo(command_fifo, std::ios::binary | std::ios::app);
    fifo << command << '\n';
    fifo.flush();
    ASSERT_TRUE(fifo.good()) << "cannot write to " << command_fifo;
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Closes the port when a read is still pending at the deadline: a read that
// never returns then fails its test instead of hanging the whole run.
class CloseWhenStuck {
public:
    explicit CloseWhenStuck(std::chrono::milliseconds after) : deadline_(Clock::now() + after)
    {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline_, [this] { return disarmed_; })) {
                fired_ = true;
                lock.unlock();
                com_close(0);
            }
        });
    }
    CloseWhenStuck(const CloseWhenStuck&) = delete;
    CloseWhenStuck& operator=(const CloseWhenStuck&) = delete;
    ~CloseWhenStuck() { disarm(); }

    // True when it closed the port.
    bool disarm()
    {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    const Clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Reads whatever arrives for a while; the receiver sends every second, so
// the last read returns soon after.
std::string read_for(std::chrono::milliseconds span)
{
    std::string got;
    CloseWhenStuck stuck(span + 3s);
    const auto end = Clock::now() + span;
    char buffer[512];
    while (Clock::now() < end) {
        const int n = com_read(0, buffer, sizeof buffer);
        if (n < 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(stuck.disarm()) << "a read of the sending receiver never returned";
    return got;
}

// Drops what has come: opening the port again empties its queue.
void drain()
{
    com_close(0);
    ASSERT_EQ(com_open(0, port_number, 4800, 8, 0, 0), 1) << "COM" << port_number << ": error " << GetLastError();
}

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        com_init_events();
        ASSERT_EQ(com_open(0, port_number, 4800, 8, 0, 0), 1) << "COM" << port_number << ": error " << GetLastError();
    }

    void TearDown() override
    {
        com_close(0);
        if (silenced)
            tell_simulator("resume");
        if (moved_pulse) {
            tell_simulator("pps cts");
            tell_simulator("pps-polarity high");
            tell_simulator("pps-width 100");
            // From the next second on: the tests after this see CTS pulse again.
            std::this_thread::sleep_for(1500ms);
        }
    }

    void silence()
    {
        tell_simulator("silence");
        silenced = true;
        // The sentence on the line when the command came still ends.
        std::this_thread::sleep_for(1500ms);
        ASSERT_NO_FATAL_FAILURE(drain());
    }

    bool silenced = false;
    bool moved_pulse = false;
};

TEST_F(SerialPort, ReadsWholeSentences)
{
    const std::string got = read_for(2500ms);
    for (const char* start : {"$GPGGA,", "$GPRMC,"}) {
        const auto at = got.find(start);
        ASSERT_NE(at, std::string::npos) << start << " not in: " << got;
        const auto end = got.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << got;
        EXPECT_EQ(got[end - 3], '*') << got.substr(at, end - at);
    }
}

TEST_F(SerialPort, ReadReturnsAtOnceWithWhatIsThere)
{
    ASSERT_NO_FATAL_FAILURE(drain());
    std::this_thread::sleep_for(1200ms);
    char buffer[4096];
    const auto start = Clock::now();
    const int n = com_read(0, buffer, sizeof buffer);
    // A second of sentences is there; a full buffer would take 8 s at 4800 baud.
    EXPECT_GT(n, 1);
    EXPECT_LT(ms_since(start), 500);
}

TEST_F(SerialPort, WriteReachesTheReceiver)
{
    const std::string sentence = "$PCVT,write," + std::to_string(GetCurrentProcessId()) + "*00\r\n";
    ASSERT_EQ(com_write(0, sentence.data(), static_cast<int>(sentence.size())), 1);
    const std::string expected = sentence.substr(0, sentence.size() - 2);
    const auto give_up = Clock::now() + 3s;
    std::string log;
    while ((log = read_whole(simulator_log)).find(expected) == std::string::npos && Clock::now() < give_up)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(log.find(expected), std::string::npos) << "the simulator did not log " << expected;
}

TEST_F(SerialPort, LineWaitSeesThePulseOnCts)
{
    ASSERT_NO_FATAL_FAILURE(drain());
    // Either edge counts: the rising edge, then the falling one 100 ms later.
    for (int edge = 0; edge < 2; ++edge) {
        const auto start = Clock::now();
        EXPECT_EQ(com_wait_line_change(0, 1, 2000), 1) << "edge " << edge;
        EXPECT_LT(ms_since(start), 1500) << "edge " << edge;
    }
}

TEST_F(SerialPort, LineWaitOnQuietDsrTimesOutAndLeavesThePortWorking)
{
    const auto start = Clock::now();
    EXPECT_EQ(com_wait_line_change(0, 0, 300), 0);
    const long long took = ms_since(start);
    EXPECT_GE(took, 250);
    EXPECT_LE(took, 2000);
    // The ended wait neither swallows the next edge nor stops the reads.
    EXPECT_EQ(com_wait_line_change(0, 1, 2000), 1);
    EXPECT_NE(read_for(1500ms).find("$GPGGA,"), std::string::npos);
}

// One edge of the simulator's log: "edge cts 1 <ns>", machine CLOCK_REALTIME.
struct LoggedEdge {
    int level;
    long long ns;
};

std::vector<LoggedEdge> logged_edges(const std::string& line)
{
    std::vector<LoggedEdge> edges;
    std::istringstream log(read_whole(simulator_log));
    const std::string prefix = "edge " + line + " ";
    for (std::string text; std::getline(log, text);) {
        LoggedEdge e{};
        if (text.rfind(prefix, 0) == 0 && std::sscanf(text.c_str() + prefix.size(), "%d %lld", &e.level, &e.ns) == 2)
            edges.push_back(e);
    }
    return edges;
}

long long ns_since_1970(std::int64_t time_100ns)
{
    return (time_100ns - epoch_difference * 10000000LL) * 100;
}

// Waits for count edges of the line and checks each against the simulator's
// log: stamped within 50 ms after the line changed, with the level it went to.
void expect_stamped_edges(int use_cts, const std::string& line, int count)
{
    std::vector<LineEdge> seen;
    for (int i = 0; i < count; ++i) {
        LineEdge edge{-1, false};
        ASSERT_EQ(com_wait_line_edge(0, use_cts, 2000, &edge), 1) << line << " edge " << i;
        seen.push_back(edge);
    }
    const std::vector<LoggedEdge> logged = logged_edges(line);
    ASSERT_FALSE(logged.empty()) << "no " << line << " edges in " << simulator_log;
    int rising = 0;
    long long least = LLONG_MAX;
    long long most = LLONG_MIN;
    for (const LineEdge& edge : seen) {
        const long long at = ns_since_1970(edge.time_100ns);
        // The last logged edge at or before the stamp; the log's own stamp is
        // taken just after the line changed, so a little slack before it.
        const LoggedEdge* cause = nullptr;
        for (const LoggedEdge& e : logged)
            if (e.ns <= at + 2 * ms_ns)
                cause = &e;
        ASSERT_NE(cause, nullptr) << line << " edge stamped " << at << " before any logged edge";
        const long long delay = at - cause->ns;
        least = std::min(least, delay);
        most = std::max(most, delay);
        EXPECT_GE(delay, -2 * ms_ns) << line << " edge at " << at;
        EXPECT_LE(delay, 50 * ms_ns) << line << " edge at " << at << " stamped " << delay / ms_ns
                                     << " ms after the line changed";
        EXPECT_EQ(edge.active, cause->level == 1) << line << " edge at " << at;
        rising += edge.active ? 1 : 0;
    }
    std::printf("%d %s edges stamped %.3f to %.3f ms after the line changed\n", count, line.c_str(),
                static_cast<double>(least) / ms_ns, static_cast<double>(most) / ms_ns);
    // The pulse's two edges alternate.
    EXPECT_GE(rising, count / 2 - 1) << line;
    EXPECT_LE(rising, count / 2 + 1) << line;
}

TEST_F(SerialPort, LineEdgeStampsEachCtsEdgeWithTheClockAndTheLevelAfterIt)
{
    expect_stamped_edges(1, "cts", 6);
}

TEST_F(SerialPort, LineEdgeOnDsrWithAnInvertedPulse)
{
    tell_simulator("pps dsr");
    tell_simulator("pps-polarity low");
    moved_pulse = true;
    // The settings hold from the next second on.
    std::this_thread::sleep_for(1500ms);
    expect_stamped_edges(0, "dsr", 4);
}

TEST_F(SerialPort, LineEdgeTimesOutWithoutTouchingTheEdge)
{
    LineEdge edge{1234, true};
    const auto start = Clock::now();
    EXPECT_EQ(com_wait_line_edge(0, 0, 300, &edge), 0);
    EXPECT_GE(ms_since(start), 250);
    EXPECT_EQ(edge.time_100ns, 1234);
    EXPECT_TRUE(edge.active);
    // And the port still waits for CTS edges afterwards.
    EXPECT_EQ(com_wait_line_edge(0, 1, 2000, &edge), 1);
    EXPECT_NE(edge.time_100ns, 1234);
}

// The 1PPS watch waits for edges on the handle a read is pending on: neither
// may take the other's events nor end it.
TEST_F(SerialPort, LineEdgesAndAPendingReadShareThePort)
{
    ASSERT_NO_FATAL_FAILURE(silence());
    CloseWhenStuck stuck(15s);
    std::atomic<bool> returned{false};
    int result = 0;
    char byte = 0;
    std::thread reader([&] {
        result = com_read(0, &byte, 1);
        returned = true;
    });
    expect_stamped_edges(1, "cts", 4);
    EXPECT_FALSE(returned) << "the read returned " << result << " on the silent port";
    tell_simulator("raw %");
    reader.join();
    EXPECT_FALSE(stuck.disarm()) << "the read never saw the byte";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(byte, '%');
}

// A pulse shorter than the time from an edge to the look at the line: each
// wait must still give both its edges, the on-time one stamped as it came,
// so that the pulse is learnt as one and used. Wine looks at the line in a
// polling thread, which a loaded machine may hold off past a whole pulse:
// a few seconds in a row seen whole are asked for, not every second.
TEST_F(SerialPort, OneMillisecondPulseIsLearntWithItsLeadingEdge)
{
    tell_simulator("pps-width 1");
    moved_pulse = true;
    std::this_thread::sleep_for(1500ms);
    std::vector<LineEdge> edges;
    const auto end = Clock::now() + 6500ms;
    while (Clock::now() < end) {
        LineEdge edge{};
        const int result = com_wait_line_edge(0, 1, 1500, &edge);
        ASSERT_GE(result, 0);
        if (result == 1)
            edges.push_back(edge);
    }
    std::string seen;
    for (const LineEdge& edge : edges)
        seen += std::to_string(ns_since_1970(edge.time_100ns)) + (edge.active ? " up\n" : " down\n");
    // Learnt from the changes of the 3.4 s up to one of them, as the watch learns.
    bool learnt = false;
    for (std::size_t last = 0; last < edges.size() && !learnt; ++last) {
        std::vector<LineEdge> recent;
        for (std::size_t i = 0; i <= last; ++i)
            if (edges[last].time_100ns - edges[i].time_100ns < 34000000)
                recent.push_back(edges[i]);
        const PulseShape shape = pps_learn(recent, edges[last].time_100ns);
        learnt = shape.health == PpsHealth::good && shape.leading && shape.active_ms <= 5;
    }
    EXPECT_TRUE(learnt) << "never learnt as a short pulse with its leading edge on time:\n" << seen;
    // Each leading edge against the simulator's log of its rise.
    const std::vector<LoggedEdge> logged = logged_edges("cts");
    for (const LineEdge& edge : edges) {
        if (!edge.active)
            continue;
        const long long at = ns_since_1970(edge.time_100ns);
        long long nearest = LLONG_MAX;
        for (const LoggedEdge& e : logged)
            if (e.level == 1 && e.ns <= at + 2 * ms_ns)
                nearest = std::min(nearest, at - e.ns);
        EXPECT_LE(nearest, 50 * ms_ns) << "a leading edge stamped " << at << "\n" << seen;
    }
}

// The threads in this process at THREAD_PRIORITY_TIME_CRITICAL.
std::vector<DWORD> raised_threads()
{
    std::vector<DWORD> raised;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID)) {
            if (GetThreadPriority(thread) == THREAD_PRIORITY_TIME_CRITICAL)
                raised.push_back(entry.th32ThreadID);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return raised;
}

// The 1PPS watch and the line test on one port: the test reads the watch's
// edges instead of waiting itself, so neither spoils the other's wait, and
// a close ends both at once. Only the watch's thread runs raised, whatever a
// correction raises and restores meanwhile.
TEST_F(SerialPort, WatchAndLineTestShareThePortAndOnlyTheWatchRunsRaised)
{
    AppState& app = app_state();
    app.use_cts = true;
    app.use_pps = true;
    PpsWatch watch = pps_watch_start();
    const auto learnt = [] {
        for (const auto end = Clock::now() + 6s; Clock::now() < end; std::this_thread::sleep_for(100ms))
            if (pps_view().shape.health == PpsHealth::good)
                return true;
        return false;
    };
    EXPECT_TRUE(learnt()) << "health " << static_cast<int>(pps_view().shape.health);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pps_watch_check(1200ms), 1) << "test " << i;
    EXPECT_EQ(pps_view().shape.health, PpsHealth::good) << "the tests cost the watch its pulse";

    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    const std::vector<DWORD> raised = raised_threads();
    ASSERT_EQ(raised.size(), 1u) << "threads raised";
    EXPECT_NE(raised[0], GetCurrentThreadId());
    system_clock_raise_priority();
    system_clock_raise_priority();
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    system_clock_restore_priority();
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL) << "nested pairs end together";
    system_clock_restore_priority();
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(raised_threads(), raised) << "a correction's restore left the watch alone";
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));

    // A test of the quiet line under way when the port closes ends with it.
    app.use_cts = false;
    pps_watch_settings_changed();
    int during_close = 99;
    Clock::time_point tester_returned{};
    std::thread tester([&] {
        during_close = pps_watch_check(5000ms);
        tester_returned = Clock::now();
    });
    std::this_thread::sleep_for(300ms);
    const auto closing = Clock::now();
    com_close(0);
    const long long close_ms = ms_since(closing);
    tester.join();
    EXPECT_LT(close_ms, 1000) << "the close waited for the line wait";
    EXPECT_EQ(during_close, -1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tester_returned - closing).count(), 1000);
    app.use_cts = true;
    pps_watch_stop(watch);
    app.use_pps = false;
    EXPECT_EQ(pps_watch_check(100ms), -1) << "no watch, no port";
}

// Bytes and edges are stamped on the precise clock: consecutive readings
// move in steps far finer than the timer tick (15.6 ms).
TEST(PcClock, ReadingsAreFinerThanTheTimerTick)
{
    std::int64_t finest = INT64_MAX;
    int changes = 0;
    std::int64_t last = system_clock_now_100ns();
    for (const auto end = Clock::now() + 40ms; Clock::now() < end;) {
        const std::int64_t now = system_clock_now_100ns();
        if (now != last) {
            finest = std::min(finest, now - last);
            ++changes;
        }
        last = now;
    }
    EXPECT_LT(finest, 10000) << "steps of " << finest / 10000.0 << " ms";
    EXPECT_GT(changes, 40);
}

// When the simulator logged the last byte of the raw text it sent, logged
// as given ("raw <ns> <text>", machine CLOCK_REALTIME); -1 when it has not.
long long logged_raw_ns(const std::string& logged_text)
{
    long long found = -1;
    std::istringstream log(read_whole(simulator_log));
    for (std::string line; std::getline(log, line);) {
        long long ns = 0;
        int text_at = 0;
        if (std::sscanf(line.c_str(), "raw %lld %n", &ns, &text_at) == 1 && text_at > 0 &&
            line.compare(static_cast<std::size_t>(text_at), std::string::npos, logged_text) == 0)
            found = ns;
    }
    return found;
}

long long precise_now_ns()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ns_since_1970(static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                                   now.dwLowDateTime));
}

// Text sent after a pause of the line, as the raw command takes it and as
// it arrives.
struct PauseCase {
    const char* name;
    std::string command_text;
    std::string bytes;
};

// 200 ms on the line at 4800 baud.
constexpr const char* long_body =
    "$PCVT,pause,0123456789012345678901234567890123456789012345678901234567890123456789*00";

class AfterAPause : public SerialPort, public ::testing::WithParamInterface<PauseCase> {};

// The reader stamps a read's return as its bytes' arrival: the first byte
// after a pause returns the moment it comes, not with the bytes behind it,
// and a read of the silent port before it stays pending.
TEST_P(AfterAPause, ReadReturnsTheFirstByteAsItComes)
{
    const PauseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(silence());
    CloseWhenStuck stuck(10s);
    std::atomic<bool> returned{false};
    int first = 0;
    long long first_at = 0;
    int reads = 0;
    std::string got;
    std::thread reader([&] {
        char buffer[512];
        first = com_read(0, buffer, sizeof buffer);
        first_at = precise_now_ns();
        returned = true;
        for (int n = first; n >= 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
            ++reads;
            if (got.size() >= c.bytes.size())
                break;
            n = com_read(0, buffer, sizeof buffer);
        }
    });
    std::this_thread::sleep_for(300ms);
    const bool pending = !returned;
    tell_simulator("raw " + c.command_text);
    reader.join();
    EXPECT_FALSE(stuck.disarm()) << "the text never came whole: " << got;
    EXPECT_TRUE(pending) << "a read of the silent port returned " << first;
    ASSERT_GT(first, 0);
    EXPECT_EQ(got, c.bytes);

    long long last_sent = -1;
    const auto give_up = Clock::now() + 3s;
    while ((last_sent = logged_raw_ns(c.command_text)) < 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(last_sent, 0) << "the simulator did not log " << c.command_text;
    // Ten bits a byte at 4800 baud; the log stamps the last byte.
    const long long first_sent = last_sent - static_cast<long long>(c.bytes.size() - 1) * 10 * 1000000000LL / 4800;
    const long long delay = first_at - first_sent;
    std::printf("%zu bytes in %d reads, the first returned %.3f ms after it came\n", c.bytes.size(), reads,
                static_cast<double>(delay) / ms_ns);
    // The first byte's moment is reckoned back from the last one's: a little
    // slack before it for the simulator's lateness in sending that one.
    EXPECT_GE(delay, -10 * ms_ns);
    EXPECT_LE(delay, 50 * ms_ns);
    if (c.bytes.size() > 1) {
        EXPECT_LT(first, static_cast<int>(c.bytes.size())) << "the first read waited for the whole text";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AfterAPause,
    ::testing::Values(PauseCase{"one_byte", "#", "#"},
                      PauseCase{"long_sentence", std::string(long_body) + "\\r\\n", std::string(long_body) + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPort, PortDeviceNamesTheComPortOrNothing)
{
    EXPECT_EQ(com_port_device(port_number), "COM" + std::to_string(port_number));
    EXPECT_EQ(com_port_device(9), "");
    EXPECT_EQ(com_port_device(0), "");
    EXPECT_EQ(com_port_device(-1), "");
}

// What a pending call returns when another thread closes the port.
struct CloseCase {
    const char* name;
    bool line_wait;  // else a read
    int expected;
};

class CloseFromAnotherThread : public SerialPort, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseFromAnotherThread, EndsThePendingCallAtOnce)
{
    const CloseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(silence());
    int result = 99;
    std::atomic<bool> returned{false};
    Clock::time_point returned_at{};
    std::thread waiter([&] {
        if (c.line_wait) {
            result = com_wait_line_change(0, 0, 10000);
        } else {
            char buffer[512];
            result = com_read(0, buffer, sizeof buffer);
        }
        returned_at = Clock::now();
        returned = true;
    });
    // Time alone ends neither.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned) << "returned " << result << " on the silent port";
    const auto closed = Clock::now();
    com_close(0);
    waiter.join();
    EXPECT_EQ(result, c.expected);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(returned_at - closed).count();
    std::printf("%s ended %.3f ms after the close began\n", c.name, static_cast<double>(took) / 1000);
    EXPECT_LT(took, 1000000);
}

INSTANTIATE_TEST_SUITE_P(Calls, CloseFromAnotherThread,
                         ::testing::Values(CloseCase{"read", false, -1}, CloseCase{"line_wait", true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A restart during use, as a baud change during a 1PPS correction: the port
// closed while a read and a line wait use it, and opened again at once, when
// Windows may hand the new port the old handle's value.
TEST_F(SerialPort, CloseAndReopenDuringUseEndEveryCallAndOpenThePort)
{
    ASSERT_NO_FATAL_FAILURE(silence());
    int slow_closes = 0;
    for (int round = 0; round < 1000; ++round) {
        std::atomic<bool> started{false};
        int wait_result = 99;
        int read_result = 99;
        Clock::time_point wait_returned{};
        std::thread waiter([&] {
            started = true;
            wait_result = com_wait_line_change(0, 0, 3000);
            wait_returned = Clock::now();
        });
        std::thread reader([&] {
            char buffer[64];
            while ((read_result = com_read(0, buffer, sizeof buffer)) >= 0) {
            }
        });
        while (!started)
            std::this_thread::yield();
        // Spun, not slept: the moments that matter are shorter than a sleep.
        const auto close_at = Clock::now() + std::chrono::microseconds(round % 100);
        while (Clock::now() < close_at) {
        }
        const auto closing = Clock::now();
        com_close(0);
        reader.join();
        const bool reopened = com_open(0, port_number, 4800, 8, 0, 0) == 1;
        const DWORD open_error = GetLastError();
        waiter.join();
        EXPECT_EQ(wait_result, -1) << "round " << round;
        EXPECT_EQ(read_result, -1) << "round " << round;
        if (wait_returned - closing > 1000ms)
            ++slow_closes;
        ASSERT_TRUE(reopened) << "round " << round << ": error " << open_error;
    }
    EXPECT_EQ(slow_closes, 0) << "closes that took more than a second to end the line wait";
}

// A USB receiver pulled out and plugged in again: the COM port's device
// goes (its link dangles) and comes back under another name.
TEST_F(SerialPort, DeviceThatGoesAwayFailsAsRemovedAndOpensAgainWhenBack)
{
    ASSERT_NE(read_for(2500ms).find("$GPGGA"), std::string::npos);
    tell_simulator("pull");
    int result = 0;
    char buffer[512];
    {
        // The device's going ends a pending read; this close would too, but
        // then the test fails.
        CloseWhenStuck stuck(3s);
        while (result >= 0)
            result = com_read(0, buffer, sizeof buffer);
        ASSERT_FALSE(stuck.disarm()) << "the read went on after the device had gone";
    }
    ASSERT_EQ(result, -1);
    EXPECT_TRUE(com_error_means_removed(com_last_error())) << "read error " << com_last_error();
    com_close(0);
    EXPECT_EQ(com_open(0, port_number, 4800, 8, 0, 0), 0);
    EXPECT_NE(com_last_error(), 0);

    tell_simulator("plug");
    bool opened = false;
    for (const auto end = Clock::now() + 5s; !opened && Clock::now() < end;) {
        opened = com_open(0, port_number, 4800, 8, 0, 0) == 1;
        if (!opened)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(opened) << "error " << com_last_error();
    EXPECT_NE(read_for(2500ms).find("$GPGGA"), std::string::npos);
}

TEST(SerialPortOpen, RefusesSlotsOutsideTheTable)
{
    com_init_events();
    for (int slot : {-1, com_slot_count}) {
        EXPECT_EQ(com_open(slot, port_number, 4800, 8, 0, 0), 0) << "slot " << slot;
        com_close(slot);
    }
}

TEST(SerialPortOpen, MissingPortFailsAndLeavesTheSlotEmpty)
{
    com_init_events();
    ASSERT_EQ(com_open(0, 9, 4800, 8, 0, 0), 0);
    EXPECT_EQ(com_last_error(), static_cast<int>(ERROR_FILE_NOT_FOUND)) << "the open's own reason";
    char byte = 'x';
    EXPECT_EQ(com_read(0, &byte, 1), -1);
    EXPECT_EQ(com_write(0, &byte, 1), 0);
    EXPECT_EQ(com_wait_line_change(0, 1, 100), -1);
    LineEdge edge{1234, true};
    EXPECT_EQ(com_wait_line_edge(0, 1, 100, &edge), -1);
    EXPECT_EQ(edge.time_100ns, 1234);
}

TEST(SerialPortOpen, ClosedSlotFailsEveryCall)
{
    com_init_events();
    ASSERT_EQ(com_open(0, port_number, 4800, 8, 0, 0), 1);
    com_close(0);
    com_close(0);
    char byte = 'x';
    EXPECT_EQ(com_read(0, &byte, 1), -1);
    EXPECT_EQ(com_write(0, &byte, 1), 0);
    EXPECT_EQ(com_wait_line_change(0, 1, 100), -1);
    LineEdge edge{1234, true};
    EXPECT_EQ(com_wait_line_edge(0, 1, 100, &edge), -1);
    EXPECT_EQ(com_wait_line_edge(-1, 1, 100, &edge), -1);
    EXPECT_EQ(edge.time_100ns, 1234);
}

std::vector<int> listed_ports()
{
    std::int16_t ports[com_max_ports];
    const int count = com_list_ports(ports);
    return std::vector<int>(ports, ports + std::max(count, 0));
}

TEST(SerialPortList, HasTheSimulatedPort)
{
    const std::vector<int> ports = listed_ports();
    EXPECT_NE(std::find(ports.begin(), ports.end(), port_number), ports.end()) << ::testing::PrintToString(ports);
}

TEST(SerialPortList, TakesComValuesOfAnyCaseSortedAndSkipsOthers)
{
    // It rewrites the machine's port list: only in a throwaway Wine prefix.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "not under Wine";
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Only our values: the machine's own ports would vary.
    char name[16384];
    for (DWORD size = sizeof name; RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
                                   ERROR_SUCCESS;
         size = sizeof name)
        ASSERT_EQ(RegDeleteValueA(key, name), ERROR_SUCCESS);
    const std::string long_name = "\\Device\\0" + std::string(300, 'n');
    const std::string long_data = "COM4" + std::string(400, ' ');
    const std::pair<std::string, std::string> values[] = {
        {long_name, "COM2"},       // a name longer than MAX_PATH
        {"\\Device\\1", long_data}, // data too long to be a port name
        {"\\Device\\Serial6", "COM" + std::to_string(port_number)},
        {"\\Device\\com10", "com10"},
        {"\\Device\\cnca0", "cnca0"},
        {"\\Device\\Serial2", "COM3"},
    };
    for (const auto& [value_name, data] : values)
        ASSERT_EQ(RegSetValueExA(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>(data.size() + 1)),
                  ERROR_SUCCESS);
    RegCloseKey(key);
    std::vector<int> expected = {2, 3, port_number, 10};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed_ports(), expected);
}

// Wine never sets the clock: it refuses a change of half a second or more
// and logs the difference it was asked for ("NtSetSystemTime not allowed:
// difference N ms"), which is what is checked here. Nothing is moved.
std::vector<long long> refused_differences_ms()
{
    std::vector<long long> found;
    std::istringstream errors(read_whole(wine_errors));
    const std::string marker = "not allowed: difference ";
    for (std::string line; std::getline(errors, line);)
        if (const auto at = line.find(marker); at != std::string::npos)
            found.push_back(std::atoll(line.c_str() + at + marker.size()));
    return found;
}

TEST(SystemClock, StepAsksForTheDeltaFromTheClockAtTheMomentOfTheCall)
{
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "not under Wine: it would move the clock";
    for (const long long delta_ms : {7000LL, -3000LL, 86400000LL}) {
        const std::size_t before = refused_differences_ms().size();
        // A delay before the call is no part of the step.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(system_clock_step_100ns(delta_ms * 10000)) << delta_ms;
        const std::vector<long long> refused = refused_differences_ms();
        ASSERT_EQ(refused.size(), before + 1) << "Wine logged no refused change for " << delta_ms << " ms in "
                                              << wine_errors;
        // Wine's difference, truncated to whole milliseconds, from its own
        // reading of the clock a little after ours.
        EXPECT_LE(std::llabs(refused.back() - delta_ms), 2) << delta_ms;
        std::printf("a step of %lld ms: Wine was asked for %lld ms\n", delta_ms, refused.back());
    }
}

TEST(SystemClock, SynchronisedOnlyWithinTheTimeServiceBound)
{
    // No time service promises better than a second (see system_clock_win32.cpp).
    EXPECT_FALSE(system_clock_synchronised(0));
    EXPECT_FALSE(system_clock_synchronised(50));
    EXPECT_FALSE(system_clock_synchronised(999));
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = TRUE;
    ASSERT_TRUE(GetSystemTimeAdjustment(&adjustment, &increment, &disabled));
    EXPECT_EQ(system_clock_synchronised(5000), disabled == FALSE);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT COMMAND_FIFO SIMULATOR_LOG WINE_ERRORS\n", argv[0]);
        return 2;
    }
    port_number = std::atoi(argv[1]);
    command_fifo = argv[2];
    simulator_log = argv[3];
    wine_errors = argv[4];
    return RUN_ALL_TESTS();
}
