// The serial back end on pseudo-terminals: slots, reads that wait for bytes,
// writes, closing from another thread, busy and vanished ports, the port list
// and the user's table file.
#include "gps/serial_port.h"

#include "pty_pair.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <pwd.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        com_init_events();
        ASSERT_TRUE(com_bind_port(5, receiver.slave_path()));
    }
    void TearDown() override
    {
        com_close(0);
        com_close(1);
    }

    TempDir config;
    PtyPair receiver;
};

TEST_F(SerialPort, SlotsOutsideZeroAndOneOpenNothing)
{
    EXPECT_EQ(com_open(-1, 5, 4800, 8, 0, 0), 0);
    EXPECT_EQ(com_open(2, 5, 4800, 8, 0, 0), 0);
    EXPECT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
}

TEST_F(SerialPort, MissingPortLeavesTheSlotEmpty)
{
    EXPECT_EQ(com_open(0, 77, 4800, 8, 0, 0), 0);
    com_close(0);
    char byte;
    EXPECT_EQ(com_read(0, &byte, 1), -1);
    EXPECT_EQ(com_write(0, "x", 1), 0);
    EXPECT_EQ(com_wait_line_change(0, 1, 10), -1);
}

TEST_F(SerialPort, LineSettingsTheDriverRefusesFailTheOpen)
{
    EXPECT_EQ(com_open(0, 5, 12345, 8, 0, 0), 0);
    EXPECT_EQ(com_open(0, 5, 4800, 9, 0, 0), 0);
    EXPECT_EQ(com_open(0, 5, 4800, 8, 0, 7), 0);
    EXPECT_NE(com_open(0, 5, 9600, 7, 2, 2), 0);
}

// Sends bytes one at a time, as a UART at 4800 baud puts them on the wire.
// Held, the port is this program's alone; let go, the next program (the
// service after the time server's set-up) may open it, though a
// pseudo-terminal keeps its exclusive mode while its other side is open.
TEST_F(SerialPort, ClosedPortIsLeftOpenToTheNextProgram)
{
    const auto exclusive = [&] {
        const int fd = ::open(receiver.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int on = -1;
        ::ioctl(fd, TIOCGEXCL, &on);
        ::close(fd);
        return on;
    };
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    EXPECT_EQ(exclusive(), 1);
    com_close(0);
    EXPECT_EQ(exclusive(), 0);
}

void send_paced(PtyPair& receiver, const std::string& bytes)
{
    auto due = Clock::now();
    for (const char c : bytes) {
        std::this_thread::sleep_until(due);
        receiver.send(std::string(1, c));
        due += 2083us;
    }
}

// Reads until want bytes came or the port fails: what each read returned.
std::vector<std::string> reads_of(std::size_t want)
{
    std::vector<std::string> reads;
    std::size_t got = 0;
    while (got < want) {
        char buffer[512];
        const int n = com_read(0, buffer, static_cast<int>(sizeof buffer));
        if (n < 0)
            break;
        if (n > 0)
            reads.emplace_back(buffer, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    return reads;
}

TEST_F(SerialPort, ReadWaitsForBytesAndReturnsAtTheFirstByteAfterAPause)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    auto reader = std::async(std::launch::async, [] {
        char buffer[64];
        int n;
        while ((n = com_read(0, buffer, sizeof buffer)) == 0) {
        }
        return n < 0 ? std::string("failed") : std::string(buffer, static_cast<std::size_t>(n));
    });
    // Time alone does not end it.
    ASSERT_EQ(reader.wait_for(300ms), std::future_status::timeout);
    receiver.send("$");
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "$");

    // What comes after the first byte is read too, however it was asked for.
    receiver.send("GP");
    char buffer[16] = {};
    EXPECT_EQ(com_read(0, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'G');
    EXPECT_EQ(com_read(0, buffer, 16), 1);
    EXPECT_EQ(buffer[0], 'P');
}

TEST_F(SerialPort, WithinABurstAReadReturnsWholeLinesNotEveryByte)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    const std::string burst = "$GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*69\r\n"
                              "$GPRMC,123519.00,A,4807.0380,N,01131.0000,E,0.0,0.0,110326,,,A*56\r\n";
    auto reader = std::async(std::launch::async, [&] { return reads_of(burst.size()); });
    send_paced(receiver, burst);
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    const std::vector<std::string> reads = reader.get();
    std::string joined;
    for (const std::string& r : reads)
        joined += r;
    EXPECT_EQ(joined, burst);
    // The first byte, then each line's end (CR and LF may come apart).
    EXPECT_LE(reads.size(), 6u);
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_TRUE(reads[i].back() == '\r' || reads[i].back() == '\n') << i << ": " << reads[i];
}

TEST_F(SerialPort, BytesOfALineThatDoesNotEndAreHandedOverAfterThePause)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    receiver.send("$");
    char buffer[64];
    ASSERT_EQ(com_read(0, buffer, sizeof buffer), 1);
    receiver.send("GPGGA,cut off");
    const auto sent = Clock::now();
    const std::vector<std::string> reads = reads_of(13);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], "GPGGA,cut off");
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(com_pause_ms(4800)) + 1s);
    EXPECT_EQ(com_pause_ms(4800), 208);
    EXPECT_EQ(com_pause_ms(115200), 30);
}

// A line read by the kernel must not take any byte as an edit, an end of
// file or a signal: noise and binary data reach the program as they came.
TEST_F(SerialPort, EveryByteValueComesThroughUnchanged)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    std::string all;
    for (int round = 0; round < 2; ++round)
        for (int c = 0; c < 256; ++c)
            all += static_cast<char>((c * 7 + round) & 0xff);
    all += "\r\n";
    receiver.send("$");
    auto reader = std::async(std::launch::async, [&] { return reads_of(all.size() + 1); });
    std::this_thread::sleep_for(20ms);
    receiver.send(all);
    ASSERT_EQ(reader.wait_for(3s), std::future_status::ready);
    std::string joined;
    for (const std::string& r : reader.get())
        joined += r;
    EXPECT_EQ(joined, "$" + all);
}

TEST_F(SerialPort, WritesReachTheReceiver)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    EXPECT_EQ(com_write(0, "$PSRF103,00,00,01,01*25\r\n", 25), 1);
    EXPECT_EQ(receiver.receive(), "$PSRF103,00,00,01,01*25\r\n");
}

TEST_F(SerialPort, CloseFromAnotherThreadEndsAPendingReadAtOnce)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    auto reader = std::async(std::launch::async, [] {
        char byte;
        int result;
        while ((result = com_read(0, &byte, 1)) == 0) {
        }
        return std::make_pair(result, Clock::now());
    });
    std::this_thread::sleep_for(120ms);
    const auto closing = Clock::now();
    com_close(0);
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    const auto [result, returned] = reader.get();
    EXPECT_EQ(result, -1);
    EXPECT_LT(returned - closing, 100ms);
}

TEST_F(SerialPort, PortInUseIsBusy)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    EXPECT_EQ(com_open(1, 5, 4800, 8, 0, 0), 0);
    com_close(0);
    EXPECT_NE(com_open(1, 5, 4800, 8, 0, 0), 0);
}

TEST_F(SerialPort, UnpluggedReceiverFailsTheRead)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    receiver.close_master();
    char byte;
    int result = 0;
    for (int i = 0; i < 40 && result == 0; ++i)
        result = com_read(0, &byte, 1);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(com_error_means_removed(com_last_error()));
}

TEST_F(SerialPort, PortWithoutModemLinesFailsALineWait)
{
    // Run without the virtual clock's line emulation: a plain pseudo-terminal
    // has no DSR or CTS to wait for.
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    EXPECT_EQ(com_wait_line_change(0, 1, 100), -1);
}

TEST_F(SerialPort, ListHoldsPresentPortsAscendingAndRemembersBindings)
{
    PtyPair other;
    ASSERT_TRUE(com_bind_port(12, other.slave_path()));
    ASSERT_TRUE(com_bind_port(3, config.file("no-such-device")));
    std::vector<std::int16_t> ports(com_max_ports);
    const int count = com_list_ports(ports.data());
    ports.resize(static_cast<std::size_t>(count));
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_NE(std::find(ports.begin(), ports.end(), 5), ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), 12), ports.end());
    EXPECT_EQ(std::find(ports.begin(), ports.end(), 3), ports.end());

    const std::string table = read_file(config.file("corvanta/ports.ini"));
    EXPECT_NE(table.find("COM5=\"" + receiver.slave_path() + "\"\r\n"), std::string::npos) << table;
    EXPECT_NE(table.find("COM12=\"" + other.slave_path() + "\"\r\n"), std::string::npos) << table;
}

std::vector<std::int16_t> listed_ports()
{
    std::vector<std::int16_t> ports(com_max_ports);
    ports.resize(static_cast<std::size_t>(com_list_ports(ports.data())));
    return ports;
}

bool listed(int number)
{
    const auto ports = listed_ports();
    return std::find(ports.begin(), ports.end(), number) != ports.end();
}

TEST_F(SerialPort, TableWithoutTimesLoadsAndAbsentDevicesAreForgottenAfterThirtyDays)
{
    const std::string file = config.file("corvanta/ports.ini");
    const long long now = std::time(nullptr);
    const std::string gone = config.file("gone");
    const std::string away = config.file("away");
    write_file(file, "# my receivers\r\nCOM5=\"" + receiver.slave_path() + "\"\r\n" +
                         "COM6=\"" + away + "\"\r\n" +
                         "COM8=\"" + gone + "\"\r\nLastSeenCOM8=\"" + std::to_string(now - 31 * 86400) + "\"\r\n");
    EXPECT_TRUE(listed(5));
    EXPECT_FALSE(listed(6));

    const std::string table = read_file(file);
    EXPECT_EQ(table.find("# my receivers\r\n"), 0u) << table;
    EXPECT_NE(table.find("COM5=\"" + receiver.slave_path() + "\"\r\nLastSeenCOM5=\""), std::string::npos) << table;
    EXPECT_NE(table.find("COM6=\"" + away + "\"\r\nLastSeenCOM6=\""), std::string::npos) << table;
    EXPECT_EQ(table.find("COM8"), std::string::npos) << table;

    // Bound again, the number is there as soon as its device is.
    ASSERT_TRUE(com_bind_port(8, gone));
    EXPECT_FALSE(listed(8));
    write_file(gone, "");
    EXPECT_TRUE(listed(8));
}

// Without HOME, the table is the account's own; with no account to give a
// home there is none, never one in a folder that other users share.
TEST(SerialPortTable, WithoutHomeAndAccountNoBindingIsRemembered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking a user id without an account needs root";
    uid_t stranger = 60000;
    while (::getpwuid(stranger) != nullptr)
        ++stranger;
    struct stat st {};
    const bool shared_folder_before = ::stat("/tmp/corvanta", &st) == 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        if (::setgid(stranger) != 0 || ::setuid(stranger) != 0)
            ::_exit(2);
        ::_exit(com_bind_port(5, "/dev/null") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the binding was written somewhere, 2: no such user id";
    if (!shared_folder_before)
        EXPECT_NE(::stat("/tmp/corvanta", &st), 0);
}

}  // namespace
