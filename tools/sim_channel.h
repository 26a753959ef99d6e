// sim_channel: what the receiver simulator and the virtual clock of a program
// under test share, as files mapped by both processes. The program itself
// knows nothing of them: its modem-line ioctls on the simulated port and its
// realtime-clock calls are answered by the preloaded virtual clock library.
#pragma once

#include <atomic>
#include <cstdint>

// The simulator's modem lines, for one pseudo-terminal. File named by the
// environment variable CORVANTA_SIM_LINES in the program under test; created
// and sized by the simulator.
struct SimLines {
    static constexpr std::uint32_t magic_value = 0x4c535643;  // "CVSL"
    std::uint32_t magic;
    // Incremented after every change of a line the simulator drives; a
    // process-shared futex word (FUTEX_WAKE after each increment).
    std::atomic<std::uint32_t> seq;
    // TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI as the simulator drives them.
    std::atomic<std::uint32_t> lines;
    // Edge counters as in struct serial_icounter_struct: each change of the
    // line, either direction, counts one.
    std::atomic<std::uint32_t> cts_count;
    std::atomic<std::uint32_t> dsr_count;
    std::atomic<std::uint32_t> rng_count;
    std::atomic<std::uint32_t> dcd_count;
    // Real (machine) CLOCK_REALTIME time of the last edge, in nanoseconds.
    std::atomic<std::int64_t> last_edge_real_ns;
    // TIOCM_DTR and TIOCM_RTS as the program set them (TIOCMBIS/BIC/SET).
    std::atomic<std::uint32_t> host_lines;
    // The pseudo-terminal slave this channel belongs to, NUL-terminated.
    char pty_path[256];
};

// The program's clock: machine clock + offset. File named by the environment
// variable CORVANTA_VCLOCK in the program under test; created by whoever
// starts it (a test, the demo), or by the library itself when missing.
struct VirtualClock {
    static constexpr std::uint32_t magic_value = 0x4b4c4356;  // "VCLK"
    std::uint32_t magic;
    // Program CLOCK_REALTIME = machine CLOCK_REALTIME + offset_ns.
    std::atomic<std::int64_t> offset_ns;
    // Nonzero: clock_settime and friends fail with EPERM, as for a user
    // without the right to set the clock.
    std::atomic<std::uint32_t> refuse_set;
    // Every accepted set: how many, and when (machine time) the last one was.
    std::atomic<std::uint32_t> set_count;
    std::atomic<std::int64_t> last_set_real_ns;
    // The program time written by the last accepted set.
    std::atomic<std::int64_t> last_set_value_ns;
    // Nonzero: the clock's state reads as kept by network time (no
    // STA_UNSYNC, a maximum error of 1 ms), whatever the machine's is.
    std::atomic<std::uint32_t> report_synchronised;
};
