// The Windows serial back end on a real COM port: under Wine, COM7 leads to
// the receiver simulator's pseudo-terminal (see serial_under_wine).
// Usage: serial_win32_test PORT COMMAND_FIFO SIMULATOR_LOG [gtest options]
// The FIFO feeds the simulator's stdin; the simulator pulses CTS at 1 Hz.
#include "gps/serial_port.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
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

// Reads whatever arrives for a while.
std::string read_for(std::chrono::milliseconds span)
{
    std::string got;
    const auto end = Clock::now() + span;
    char buffer[512];
    while (Clock::now() < end) {
        const int n = com_read(0, buffer, sizeof buffer);
        if (n < 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads until nothing came for one whole read.
void drain()
{
    char buffer[4096];
    const auto give_up = Clock::now() + 5s;
    while (com_read(0, buffer, sizeof buffer) > 0 && Clock::now() < give_up) {
    }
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
    }

    void silence()
    {
        tell_simulator("silence");
        silenced = true;
        // The sentence on the line when the command came still ends.
        std::this_thread::sleep_for(1500ms);
        drain();
    }

    bool silenced = false;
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
    drain();
    std::this_thread::sleep_for(1200ms);
    char buffer[4096];
    const auto start = Clock::now();
    const int n = com_read(0, buffer, sizeof buffer);
    // A second of sentences is there; a full buffer would take 8 s at 4800 baud.
    EXPECT_GT(n, 1);
    EXPECT_LT(ms_since(start), 500);
}

TEST_F(SerialPort, ReadOfSilentReceiverEndsEmptyAfterAShortWait)
{
    ASSERT_NO_FATAL_FAILURE(silence());
    for (int i = 0; i < 3; ++i) {
        char byte = 0;
        const auto start = Clock::now();
        EXPECT_EQ(com_read(0, &byte, 1), 0);
        const long long took = ms_since(start);
        EXPECT_GE(took, 20);
        EXPECT_LE(took, 1000);
    }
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
    drain();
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
    Clock::time_point returned{};
    std::thread waiter([&] {
        if (c.line_wait) {
            result = com_wait_line_change(0, 0, 10000);
        } else {
            char byte = 0;
            // Each read of the silent port ends empty after ~50 ms.
            while ((result = com_read(0, &byte, 1)) == 0) {
            }
        }
        returned = Clock::now();
    });
    std::this_thread::sleep_for(300ms);
    const auto closed = Clock::now();
    com_close(0);
    waiter.join();
    EXPECT_EQ(result, c.expected);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - closed).count(), 1000);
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
    char byte = 'x';
    EXPECT_EQ(com_read(0, &byte, 1), -1);
    EXPECT_EQ(com_write(0, &byte, 1), 0);
    EXPECT_EQ(com_wait_line_change(0, 1, 100), -1);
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

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT COMMAND_FIFO SIMULATOR_LOG\n", argv[0]);
        return 2;
    }
    port_number = std::atoi(argv[1]);
    command_fifo = argv[2];
    simulator_log = argv[3];
    return RUN_ALL_TESTS();
}
