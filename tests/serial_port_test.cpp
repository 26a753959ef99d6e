// The serial back end on pseudo-terminals: slots, reads with their time-out,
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

TEST_F(SerialPort, ReadsWhatIsThereOrNothingAfterItsTimeOut)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    char buffer[16] = {};
    const auto start = Clock::now();
    EXPECT_EQ(com_read(0, buffer, 1), 0);
    EXPECT_GE(Clock::now() - start, 40ms);

    receiver.send("$GP");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(com_read(0, buffer, 1), 1);
    EXPECT_EQ(buffer[0], '$');
    EXPECT_EQ(com_read(0, buffer, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "GP");
}

TEST_F(SerialPort, WritesReachTheReceiver)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    EXPECT_EQ(com_write(0, "$PSRF103,00,00,01,01*25\r\n", 25), 1);
    EXPECT_EQ(receiver.receive(), "$PSRF103,00,00,01,01*25\r\n");
}

TEST_F(SerialPort, CloseFromAnotherThreadEndsAPendingRead)
{
    ASSERT_NE(com_open(0, 5, 4800, 8, 0, 0), 0);
    auto reader = std::async(std::launch::async, [] {
        char byte;
        int result;
        while ((result = com_read(0, &byte, 1)) == 0) {
        }
        return result;
    });
    std::this_thread::sleep_for(120ms);
    com_close(0);
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(reader.get(), -1);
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
