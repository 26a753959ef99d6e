// The reader thread on a pseudo-terminal: start and stop, the rate commands,
// bytes through the ring to the decoded fix, vanished ports, restarts, and
// the silence rule. No test here asks for a correction; still, the analysis
// thread they start is the one that sets the clock, so they run with the
// virtual clock in front of the machine's.
#include "gps/receiver_reader.h"

#include "clock/clock_correction.h"
#include "core/app_state.h"
#include "gps/serial_port.h"
#include "pty_pair.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string with_checksum(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

int thread_count()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

const std::string gga = with_checksum("GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");

class ReceiverReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        com_init_events();
        start_clock_threads();
        ASSERT_TRUE(com_bind_port(6, receiver->slave_path()));
        AppState& app = app_state();
        app.com_port = 6;
        app.baudrate = 4800;
        app.correction_requested = false;
    }
    void TearDown() override { stop_thread_com_read(); }

    // The port purges what came before it was open: send only after the
    // rate commands show it is.
    void start_and_wait_open()
    {
        ASSERT_EQ(start_thread_com_read(), 1);
        ASSERT_FALSE(receiver->receive().empty());
    }

    TempDir config;
    std::unique_ptr<PtyPair> receiver = std::make_unique<PtyPair>();
};

TEST_F(ReceiverReader, SendsTheRateCommandsThenFeedsTheFix)
{
    AppState& app = app_state();
    EXPECT_EQ(start_thread_com_read(), 1);
    EXPECT_TRUE(is_thread_com_read_running());
    EXPECT_EQ(receiver->receive(), "$PSRF103,00,00,01,01*25\r\n$PSRF103,04,00,01,01*21\r\n");

    receiver->send("noise before\r\n" + gga);
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
    const GpsFix fix = gps_fix_snapshot(app.gps_fix);
    EXPECT_EQ(fix.hour, 12);
    EXPECT_EQ(fix.second, 19);
    EXPECT_EQ(fix.satellites, 8);
}

TEST_F(ReceiverReader, StartWhileRunningStartsNothingButClearsTheFix)
{
    AppState& app = app_state();
    start_and_wait_open();
    receiver->send(gga);
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
    const int threads = thread_count();
    EXPECT_EQ(start_thread_com_read(), 0);
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), 0);
    EXPECT_EQ(thread_count(), threads);
}

TEST_F(ReceiverReader, PortThatCannotBeOpenedIsTriedAgainUntilItOpens)
{
    AppState& app = app_state();
    const std::string link = config.file("receiver");
    ASSERT_TRUE(com_bind_port(6, link));
    EXPECT_EQ(start_thread_com_read(), 1);
    ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 6; }));
    EXPECT_TRUE(is_thread_com_read_running());

    // Plugged in: the next try, at most 2 s on, opens it and reads.
    ASSERT_EQ(::symlink(receiver->slave_path().c_str(), link.c_str()), 0);
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_FALSE(receiver->receive(3000).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, reader_retry_interval + 500ms);
    EXPECT_EQ(app.receiver_away_port, 0);
    receiver->send(gga);
    EXPECT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
}

TEST_F(ReceiverReader, StopEndsAReaderWaitingForItsPortAtOnce)
{
    ASSERT_TRUE(com_bind_port(6, config.file("nothing-here")));
    ASSERT_EQ(start_thread_com_read(), 1);
    ASSERT_TRUE(eventually([] { return app_state().receiver_away_port == 6; }));
    std::this_thread::sleep_for(100ms);  // inside its wait between tries
    const auto asked = std::chrono::steady_clock::now();
    stop_thread_com_read();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
    EXPECT_FALSE(is_thread_com_read_running());
    EXPECT_EQ(app_state().receiver_away_port, 0);
    stop_thread_com_read();  // returns at once when nothing runs
}

// Task ids of this process.
std::set<std::string> task_ids()
{
    std::set<std::string> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        closedir(d);
    }
    return ids;
}

// How often the task has been woken (switched to) so far.
long wake_ups(const std::string& task)
{
    std::ifstream status("/proc/self/task/" + task + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

TEST_F(ReceiverReader, AbsentPortCostsAtMostOneWakeUpEveryTwoSeconds)
{
    ASSERT_TRUE(com_bind_port(6, config.file("nothing-here")));
    // The analysis thread exists from the first start on.
    ASSERT_EQ(start_thread_com_read(), 1);
    stop_thread_com_read();
    const std::set<std::string> before = task_ids();
    ASSERT_EQ(start_thread_com_read(), 1);
    ASSERT_TRUE(eventually([] { return app_state().receiver_away_port == 6; }));
    std::set<std::string> added;
    for (const std::string& id : task_ids())
        if (!before.count(id))
            added.insert(id);
    ASSERT_EQ(added.size(), 1u);  // the reader alone
    const std::string reader = *added.begin();
    const long first = wake_ups(reader);
    std::this_thread::sleep_for(10s);
    EXPECT_LE(wake_ups(reader) - first, 6);
}

TEST_F(ReceiverReader, VanishedPortIsWaitedForAndFoundAgainAndARestartStillWorks)
{
    AppState& app = app_state();
    start_and_wait_open();
    receiver->send(gga);
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
    app.state_1PPS = 1;
    receiver->close_master();
    // Away: the reader waits, and what the receiver said is forgotten at once.
    ASSERT_TRUE(eventually([&] { return app.receiver_away_port == 6; }, 1000ms));
    EXPECT_TRUE(is_thread_com_read_running());
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), 0);
    EXPECT_EQ(app.state_1PPS, -1);

    // Back under another name, bound to the same number: found without a restart.
    receiver = std::make_unique<PtyPair>();
    ASSERT_TRUE(com_bind_port(6, receiver->slave_path()));
    ASSERT_FALSE(receiver->receive(3000).empty());
    receiver->send(gga);
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
    EXPECT_EQ(app.receiver_away_port, 0);

    app.state_1PPS = 1;
    app.pps_check_requested = true;
    restart_thread_com_read();
    EXPECT_EQ(app.state_1PPS, -1);
    EXPECT_FALSE(app.pps_check_requested);
    ASSERT_TRUE(is_thread_com_read_running());
    // The master reports hang-up until the new reader has opened the port.
    ASSERT_TRUE(eventually([&] { return !receiver->receive(100).empty(); }));
    receiver->send(gga);
    EXPECT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
}

TEST_F(ReceiverReader, RestartsReuseTheAnalysisThread)
{
    ASSERT_EQ(start_thread_com_read(), 1);
    receiver->receive();
    stop_thread_com_read();
    EXPECT_FALSE(is_thread_com_read_running());
    const int threads = thread_count();
    for (int i = 0; i < 3; ++i) {
        restart_thread_com_read();
        receiver->receive();
        stop_thread_com_read();
        EXPECT_EQ(thread_count(), threads);
    }
}

TEST_F(ReceiverReader, TwoSecondsOfSilenceForgetTheFix)
{
    AppState& app = app_state();
    start_and_wait_open();
    receiver->send(gga);
    ASSERT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 1; }));
    app.state_1PPS = 1;
    // Still there after one second of silence ...
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(gps_fix_field_load(app.gps_fix.quality), 1);
    EXPECT_EQ(app.state_1PPS, 1);
    // ... gone after two.
    EXPECT_TRUE(eventually([&] { return gps_fix_field_load(app.gps_fix.quality) == 0; }, 3000ms));
    const GpsFix cleared = gps_fix_snapshot(app.gps_fix);
    EXPECT_EQ(cleared.hour, 0);
    EXPECT_EQ(cleared.latitude, 0.0);
    EXPECT_EQ(app.state_1PPS, -1);
}

}  // namespace
