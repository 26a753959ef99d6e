// Closing the port during modem-line waits, as a restart does during a 1PPS
// correction: the simulator's lines through the virtual clock, no pulse, so
// only the close can end a wait.
#include "gps/serial_port.h"
#include "test_support.h"

#include "../tools/gps_simulator/simulator_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int port = 9;

TEST(SerialLineWait, EveryCloseEndsThePendingWaitAndTheReopenSucceeds)
{
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("CORVANTA_SIM_LINES", dir.file("lines").c_str(), 1);
    SimulatorProcess sim(CORVANTA_SIMULATOR, {"--lines", dir.file("lines"), "--log", dir.file("sim.log")});
    ASSERT_FALSE(sim.pty().empty()) << "simulator said: " << sim.first_line();
    com_init_events();
    ASSERT_TRUE(com_bind_port(port, sim.pty()));
    ASSERT_NE(com_open(0, port, 4800, 8, 0, 0), 0);
    ASSERT_EQ(com_wait_line_change(0, 1, 50), 0) << "no simulated lines on the port";

    // The close lands at random moments around the wait's start, where a
    // wake-up between its last look at the port and the ioctl was lost. As
    // in a restart, the reader thread is gone and the port opened again
    // before the waiter has returned.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_ns(0, 100000);
    int slow_closes = 0;
    for (int round = 0; round < 1000; ++round) {
        std::atomic<bool> waiting{false};
        std::atomic<Clock::time_point> returned{};
        int result = 99;
        std::thread waiter([&] {
            waiting = true;
            result = com_wait_line_change(0, round % 2, 1500);
            returned = Clock::now();
        });
        std::thread reader([] {
            char byte;
            while (com_read(0, &byte, 1) >= 0) {
            }
        });
        while (!waiting)
            std::this_thread::yield();
        // Spun, not slept: a sleep is much coarser than the window.
        const auto close_at = Clock::now() + std::chrono::nanoseconds(delay_ns(random));
        while (Clock::now() < close_at) {
        }
        const auto closing = Clock::now();
        com_close(0);
        reader.join();
        const bool reopened = com_open(0, port, 4800, 8, 0, 0) != 0;
        waiter.join();
        EXPECT_EQ(result, -1) << "round " << round;
        if (returned.load() - closing > 100ms)
            ++slow_closes;
        if (!reopened) {
            ADD_FAILURE() << "reopen failed in round " << round;
            ASSERT_NE(com_open(0, port, 4800, 8, 0, 0), 0);
        }
    }
    EXPECT_EQ(slow_closes, 0) << "closes that took more than 100 ms to end the wait";
    com_close(0);
}

}  // namespace
