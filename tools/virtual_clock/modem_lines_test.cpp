// modem_lines_test: the modem-line emulation on a real pseudo-terminal, the
// test playing the simulator's side of the SimLines file.
#include "vclock_test_support.h"

#include <linux/futex.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One file per process: the library attaches to the first it finds and keeps
// it, so the tests of one process share it and reset it.
class SimLinesFile {
public:
    // The first call builds the file; C++ runs the static's initialisation once, even with several
    // threads.
    static SimLines& lines()
    {
        static SimLinesFile file;
        return *file.map_.as<SimLines>();
    }

private:
    // The magic is written before CORVANTA_SIM_LINES is set, so the file reads as valid by the
    // time the library can find it. The library looks again on each modem request until it
    // attaches. ftruncate zero-fills the new file, so every counter and line starts at 0.
    SimLinesFile()
    {
        const std::string path = dir_.file("lines");
        const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd && ::ftruncate(fd.get(), sizeof(SimLines)) == 0)
            map_ = Mapping::shared(fd.get(), sizeof(SimLines));
        if (!map_) {
            ADD_FAILURE() << "cannot make " << path;
            // Without the file no test here can run, so the whole program stops.
            std::abort();
        }
        map_.as<SimLines>()->magic = SimLines::magic_value;
        ::setenv("CORVANTA_SIM_LINES", path.c_str(), 1);
    }
    // Declared before map_: members are destroyed in reverse order, so the mapping goes before its
    // directory.
    ScratchDir dir_;
    Mapping map_;
};

// Any bit other than CTS, DSR and RNG, including TIOCM_CD, maps to the DCD counter.
std::atomic<std::uint32_t>& edge_counter(SimLines& sim, unsigned int line)
{
    switch (line) {
    case TIOCM_CTS:
        return sim.cts_count;
    case TIOCM_DSR:
        return sim.dsr_count;
    case TIOCM_RNG:
        return sim.rng_count;
    default:
        return sim.dcd_count;
    }
}

// What the simulator does on each change of a line it drives.
void drive_edge(SimLines& sim, unsigned int line)
{
    // XOR toggles the level, so one call is a rise when the line is low and a fall when it is
    // high.
    sim.lines ^= line;
    ++edge_counter(sim, line);
    sim.last_edge_real_ns = machine_ns();
    // seq goes up only after the counter. A waiter that read the old seq and then the old counters
    // finds seq changed, so its futex wait returns at once and the edge is not missed. INT_MAX
    // wakes every waiter.
    ++sim.seq;
    ::syscall(SYS_futex, &sim.seq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// An ASSERT in a void helper only returns from the helper, so callers check HasFatalFailure.
// grantpt and unlockpt must succeed before the slave opens, and O_NOCTTY keeps the pty from
// becoming a controlling terminal.
void open_pty(UniqueFd& master, UniqueFd& slave, std::string& slave_path)
{
    master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);
    slave_path = name;
    slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slave) << name;
}

// Installs a handler for the test's duration; the old one comes back after.
class SignalHandler {
public:
    // flags pass straight through, SA_RESTART for example, and no other signal is blocked while
    // the handler runs.
    SignalHandler(int signal, int flags, void (*handler)(int))
        : signal_(signal)
    {
        struct sigaction action = {};
        action.sa_handler = handler;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_, &action, &old_);
    }
    // A copy would restore the old action twice.
    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;
    ~SignalHandler() { ::sigaction(signal_, &old_, nullptr); }

private:
    int signal_;
    struct sigaction old_ = {};
};

// Ends a wait that a failed expectation left blocked, so the test can finish.
constexpr int release_signal = SIGUSR2;

// Atomic because a handler on the waiter thread bumps it while the test thread reads it.
std::atomic<int> handled_signals{0};
void count_signal(int)
{
    ++handled_signals;
}

// A thread blocked in TIOCMIWAIT, like the program's line-watching thread.
class EdgeWaiter {
public:
    // errno is stored before result and result before done_, so a reader that sees done_ set reads
    // both values as written.
    EdgeWaiter(int fd, unsigned long mask)
        : thread_([this, fd, mask] {
            // The kernel thread id, used for the /proc path and as the sign that the thread has
            // started.
            tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
            const int result = ::ioctl(fd, TIOCMIWAIT, mask);
            error_ = errno;
            result_ = result;
            done_ = true;
        })
    {
    }
    EdgeWaiter(const EdgeWaiter&) = delete;
    EdgeWaiter& operator=(const EdgeWaiter&) = delete;
    ~EdgeWaiter()
    {
        // Sends the release signal every 1 ms, up to 2000 times (about 2 s). The fixture's handler
        // has no SA_RESTART, so a signal that lands during the futex wait ends it with EINTR. One
        // that lands before the wait ends nothing, hence the repeats.
        for (int tries = 0; !done_ && tries < 2000; ++tries) {
            ::pthread_kill(thread_.native_handle(), release_signal);
            std::this_thread::sleep_for(1ms);
        }
        if (!done_) {
            // Joining would hang the test program until ctest's timeout.
            std::fputs("TIOCMIWAIT does not end on a signal\n", stderr);
            std::abort();
        }
        thread_.join();
    }

    // Asleep in a process-shared futex wait (op FUTEX_WAIT, not the private one).
    bool asleep_in_futex() const
    {
        // Polls for up to 2 s and stops early if the ioctl has already returned.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline && !done_) {
            if (tid_ != 0) {
                std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid_) + "/syscall");
                long number = -1;
                std::string address, op;
                // The file lists the syscall number and then its arguments in hex. For futex the
                // second argument is the op: FUTEX_WAIT reads 0x0, while the private form carries
                // FUTEX_PRIVATE_FLAG (0x80).
                if (syscall_file >> number >> address >> op && number == SYS_futex && op == "0x0")
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Returns done_ as last seen, so false means the limit passed.
    bool finished_within(std::chrono::milliseconds limit) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return done_;
    }

    int result() const { return result_; }
    int error() const { return error_; }
    // Lets pthread_kill target this one thread rather than the process.
    pthread_t handle() { return thread_.native_handle(); }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<int> result_{0};
    std::atomic<int> error_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;  // last: it starts using the members above at once
};

class ModemLinesTest : public PreloadedTest {
protected:
    void SetUp() override
    {
        PreloadedTest::SetUp();
        // Later steps need the preload and the pty; the fatal failure is left for gtest to report.
        if (HasFatalFailure())
            return;
        open_pty(master_, slave_, slave_path_);
        if (HasFatalFailure())
            return;
        SimLines& s = sim();
        // The file is shared by every test in the process, so state left by an earlier test is
        // cleared here. seq is left alone: a waiter only compares it with the value it read
        // itself.
        s.lines = 0;
        s.host_lines = 0;
        s.cts_count = 0;
        s.dsr_count = 0;
        s.rng_count = 0;
        s.dcd_count = 0;
        // From here requests on slave_ are answered from the file.
        name_pty(slave_path_);
    }

    SimLines& sim() { return SimLinesFile::lines(); }
    void name_pty(const std::string& path)
    {
        // Must leave room for the terminating NUL, which the memset supplies.
        ASSERT_LT(path.size(), sizeof sim().pty_path);
        std::memset(sim().pty_path, 0, sizeof sim().pty_path);
        std::memcpy(sim().pty_path, path.data(), path.size());
    }

    UniqueFd master_;
    UniqueFd slave_;
    std::string slave_path_;
    // SIGUSR2 without SA_RESTART for every test, so EdgeWaiter destructors can break a stuck wait.
    SignalHandler release_{release_signal, 0, count_signal};
};

TEST_F(ModemLinesTest, TiocmgetReportsBothSidesWhicheverNameIsUsed)
{
    const ScratchDir dir;
    const std::string link = dir.file("gps");
    // The library stat()s the named path, which follows the link, and compares device numbers. All
    // four pairings of link and pty must therefore give the same answer.
    ASSERT_EQ(::symlink(slave_path_.c_str(), link.c_str()), 0);
    sim().lines = TIOCM_CTS | TIOCM_CD;
    sim().host_lines = TIOCM_RTS;
    // The program may open a symlink; the simulator may name one.
    for (const bool program_uses_link : {false, true}) {
        for (const bool simulator_names_link : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                << "program opens " << (program_uses_link ? "link" : "pty") << ", simulator names "
                << (simulator_names_link ? "link" : "pty"));
            name_pty(simulator_names_link ? link : slave_path_);
            const UniqueFd fd(::open(
                (program_uses_link ? link : slave_path_).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            ASSERT_TRUE(fd);
            int state = 0;
            ASSERT_EQ(::ioctl(fd.get(), TIOCMGET, &state), 0) << std::strerror(errno);
            // The simulator's CTS and CD merged with the program's RTS.
            EXPECT_EQ(state, TIOCM_CTS | TIOCM_CD | TIOCM_RTS);
        }
    }
}

struct HostLineCase {
    const char* name;
    unsigned long request;
    unsigned int before;
    int arg;
    unsigned int after;
};

// Only DTR and RTS survive. "BIS of input lines" passes CTS|DSR|RTS and ends with RTS alone, and
// "SET replaces" passes RTS|CD and ends with RTS.
const HostLineCase host_line_cases[] = {
    {"BIS DTR", TIOCMBIS, 0, TIOCM_DTR, TIOCM_DTR},
    {"BIS keeps RTS", TIOCMBIS, TIOCM_RTS, TIOCM_DTR, TIOCM_DTR | TIOCM_RTS},
    {"BIS of input lines is ignored", TIOCMBIS, 0, TIOCM_CTS | TIOCM_DSR | TIOCM_RTS, TIOCM_RTS},
    {"BIC RTS keeps DTR", TIOCMBIC, TIOCM_DTR | TIOCM_RTS, TIOCM_RTS, TIOCM_DTR},
    {"SET replaces", TIOCMSET, TIOCM_DTR, TIOCM_RTS | TIOCM_CD, TIOCM_RTS},
    {"SET nothing", TIOCMSET, TIOCM_DTR | TIOCM_RTS, 0, 0},
};

TEST_F(ModemLinesTest, HostLineRequestsChangeOnlyDtrAndRts)
{
    const unsigned int simulated = TIOCM_CTS | TIOCM_DSR;
    for (const HostLineCase& c : host_line_cases) {
        SCOPED_TRACE(c.name);
        sim().lines = simulated;
        sim().host_lines = c.before;
        ASSERT_EQ(::ioctl(slave_.get(), c.request, &c.arg), 0) << std::strerror(errno);
        EXPECT_EQ(sim().host_lines, c.after);
        // The simulator's own lines must not move, whatever the program asks.
        EXPECT_EQ(sim().lines, simulated);
        int state = 0;
        ASSERT_EQ(::ioctl(slave_.get(), TIOCMGET, &state), 0);
        // Both halves ORed together, e.g. CTS|DSR|DTR|RTS after "BIS keeps RTS".
        EXPECT_EQ(static_cast<unsigned int>(state), simulated | c.after);
    }
}

TEST_F(ModemLinesTest, TiocgicountReportsTheEdgeCountersAndZeroElsewhere)
{
    sim().cts_count = 3;
    sim().dsr_count = 5;
    sim().rng_count = 7;
    sim().dcd_count = 4'000'000'000u;  // wraps like the kernel's int counters
    serial_icounter_struct icount;
    // The non-zero fill exposes any field the call leaves untouched.
    std::memset(&icount, 0x5a, sizeof icount);
    ASSERT_EQ(::ioctl(slave_.get(), TIOCGICOUNT, &icount), 0) << std::strerror(errno);
    EXPECT_EQ(icount.cts, 3);
    EXPECT_EQ(icount.dsr, 5);
    EXPECT_EQ(icount.rng, 7);
    // 4,000,000,000 is above INT_MAX (2,147,483,647), so dcd is negative as an int; the cast back
    // restores the value.
    EXPECT_EQ(static_cast<unsigned int>(icount.dcd), 4'000'000'000u);
    // A zeroed struct carrying only the four counters: memcmp matches only if every other field
    // was written as 0.
    serial_icounter_struct zero{};
    zero.cts = icount.cts;
    zero.dsr = icount.dsr;
    zero.rng = icount.rng;
    zero.dcd = icount.dcd;
    EXPECT_EQ(std::memcmp(&icount, &zero, sizeof icount), 0)
        << "rx, tx, errors and reserved must be 0";
}

struct EdgeCase {
    const char* name;
    unsigned long mask;
    // The starting level, so the "falls" cases begin with the line high and drive_edge lowers it.
    unsigned int lines_before;
    unsigned int line;
    bool wakes;
};

// Each case with wakes false drives a line outside its mask.
const EdgeCase edge_cases[] = {
    {"CTS rises", TIOCM_CTS, 0, TIOCM_CTS, true},
    {"DSR falls", TIOCM_DSR, TIOCM_DSR, TIOCM_DSR, true},
    {"CD rises", TIOCM_CD, 0, TIOCM_CD, true},
    {"RI falls", TIOCM_RNG, TIOCM_RNG, TIOCM_RNG, true},
    {"one of two selected", TIOCM_DSR | TIOCM_CD, TIOCM_DSR, TIOCM_CD, true},
    {"CTS not selected", TIOCM_DSR, 0, TIOCM_CTS, false},
    {"DSR not selected", TIOCM_CTS | TIOCM_CD, TIOCM_DSR, TIOCM_DSR, false},
};

TEST_F(ModemLinesTest, TiocmiwaitReturnsOnEitherEdgeOfASelectedLineOnly)
{
    for (const EdgeCase& c : edge_cases) {
        SCOPED_TRACE(c.name);
        sim().lines = c.lines_before;
        // Edges from before the call must not count.
        for (const unsigned int line : {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CD})
            edge_counter(sim(), line) += 3;
        EdgeWaiter waiter(slave_.get(), c.mask);
        // The waiter must be asleep, and so past its snapshot, before the edge; only then does the
        // edge fall inside the wait.
        ASSERT_TRUE(waiter.asleep_in_futex())
            << "result " << waiter.result() << ", " << std::strerror(waiter.error());
        drive_edge(sim(), c.line);
        if (!c.wakes) {
            EXPECT_FALSE(waiter.finished_within(150ms));
            // x & -x keeps the lowest set bit, which is a selected line: DSR for "CTS not
            // selected", and CTS for CTS|CD with Linux's values. The wait then ends normally
            // rather than through the destructor's signals.
            const unsigned int selected = static_cast<unsigned int>(c.mask & -c.mask);
            drive_edge(sim(), selected);
        }
        ASSERT_TRUE(waiter.finished_within(2s));
        EXPECT_EQ(waiter.result(), 0) << std::strerror(waiter.error());
    }
}

struct SignalCase {
    const char* name;
    int flags;
    bool ends_wait;
};

const SignalCase signal_cases[] = {
    {"handler without SA_RESTART: EINTR", 0, true},
    {"SA_RESTART handler: the wait goes on", SA_RESTART, false},
};

TEST_F(ModemLinesTest, TiocmiwaitEndsOnASignalAsTheSerialDriverDoes)
{
    for (const SignalCase& c : signal_cases) {
        SCOPED_TRACE(c.name);
        // Declared before the waiter, so the waiter is destroyed while SIGUSR1 still has this
        // handler, and the old action comes back afterwards.
        const SignalHandler handler(SIGUSR1, c.flags, count_signal);
        handled_signals = 0;
        EdgeWaiter waiter(slave_.get(), TIOCM_CTS | TIOCM_DSR);
        ASSERT_TRUE(waiter.asleep_in_futex());
        // Aimed at the waiter thread, so its futex wait is the one interrupted.
        ASSERT_EQ(::pthread_kill(waiter.handle(), SIGUSR1), 0);
        if (c.ends_wait) {
            ASSERT_TRUE(waiter.finished_within(2s));
            EXPECT_EQ(waiter.result(), -1);
            EXPECT_EQ(waiter.error(), EINTR) << std::strerror(waiter.error());
        } else {
            EXPECT_FALSE(waiter.finished_within(150ms));
            // After an SA_RESTART handler the kernel restarts the futex wait, so the thread is
            // back in it.
            EXPECT_TRUE(waiter.asleep_in_futex());
            // DSR is in the mask, so this edge ends the restarted wait with 0.
            drive_edge(sim(), TIOCM_DSR);
            ASSERT_TRUE(waiter.finished_within(2s));
            EXPECT_EQ(waiter.result(), 0) << std::strerror(waiter.error());
        }
        // In both cases the handler ran exactly once.
        EXPECT_EQ(handled_signals, 1);
    }
}

enum class Target { other_pty, regular_file, simulated_pty };

struct PassThroughCase {
    const char* name;
    Target target;
    unsigned long request;
};

// Modem requests on a pty the file does not name or on a regular file, and non-modem requests on
// the simulated pty, must all reach the kernel unchanged.
const PassThroughCase pass_through_cases[] = {
    {"TIOCMGET, other pty", Target::other_pty, TIOCMGET},
    {"TIOCMBIS, other pty", Target::other_pty, TIOCMBIS},
    {"TIOCGICOUNT, other pty", Target::other_pty, TIOCGICOUNT},
    {"TIOCMIWAIT, other pty", Target::other_pty, TIOCMIWAIT},
    {"TIOCMGET, regular file", Target::regular_file, TIOCMGET},
    {"TIOCGWINSZ, simulated pty", Target::simulated_pty, TIOCGWINSZ},
    {"TCGETS, simulated pty", Target::simulated_pty, TCGETS},
};

TEST_F(ModemLinesTest, EverythingElseGoesToTheRealIoctl)
{
    UniqueFd other_master, other_slave;
    std::string other_path;
    open_pty(other_master, other_slave, other_path);
    ASSERT_FALSE(HasFatalFailure());
    const ScratchDir dir;
    const UniqueFd file(::open(dir.file("plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    // Nonzero state in the file, so a request wrongly answered from it would give different bytes
    // from the kernel's.
    sim().lines = TIOCM_CTS;
    sim().cts_count = 1;

    for (const PassThroughCase& c : pass_through_cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.target == Target::other_pty ? other_slave.get()
            : c.target == Target::regular_file       ? file.get()
                                                     : slave_.get();
        // Same argument both ways: a buffer (TIOCMBIS reads DTR from it), or
        // for TIOCMIWAIT the mask itself.
        alignas(8) unsigned char via_library[256] = {}, via_kernel[256] = {};
        const int dtr = TIOCM_DTR;
        std::memcpy(via_library, &dtr, sizeof dtr);
        std::memcpy(via_kernel, &dtr, sizeof dtr);
        int library_result = 0;
        int library_errno = 0;
        void* kernel_arg = via_kernel;
        if (c.request == TIOCMIWAIT) {
            // On its own thread: wrongly emulated, it would wait for ever.
            EdgeWaiter waiter(fd, TIOCM_CTS);
            // A real pty must answer within 2 s; an emulated wait would not end without an edge.
            ASSERT_TRUE(waiter.finished_within(2s)) << "waits like a simulated line";
            library_result = waiter.result();
            library_errno = waiter.error();
            // The kernel call gets the mask as the argument value itself, as the library call did.
            kernel_arg = reinterpret_cast<void*>(TIOCM_CTS);
        } else {
            errno = 0;
            library_result = ::ioctl(fd, c.request, via_library);
            library_errno = errno;
        }
        errno = 0;
        // SYS_ioctl through syscall bypasses the preloaded ioctl, giving the kernel's own answer
        // for comparison.
        const long kernel_result = ::syscall(SYS_ioctl, fd, c.request, kernel_arg);
        const int kernel_errno = errno;
        EXPECT_EQ(library_result, kernel_result);
        EXPECT_EQ(library_errno, kernel_errno);
        // Whatever either path wrote into its buffer must match byte for byte.
        EXPECT_EQ(std::memcmp(via_library, via_kernel, sizeof via_library), 0);
        // None of these requests, not even TIOCMBIS on the other pty, may reach the simulated host
        // lines.
        EXPECT_EQ(sim().host_lines, 0u);
    }
}

}  // namespace
