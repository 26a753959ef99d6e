// sim_test_support: the simulator as a child process and its pty opened as a serial port, for the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::int64_t test_now_ns();

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// The simulator with args; construction waits for its "pty <path>" line.
// Ends it with SIGTERM unless it has already exited.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args);
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();

    // Empty when the first line was not "pty <path>" in time.
    const std::string& pty() const { return pty_; }
    void command(std::string_view line);
    void signal(int sig);
    // The exit status, or -1 when it has not exited within timeout_ms
    // (-2 when it ended by a signal).
    int wait_exit(int timeout_ms);

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string pty_;
};

// Runs the simulator to its end with stdin at end of input: exit status
// (-1 when still running after timeout_ms) and its stdout.
int run_sim_to_exit(const std::vector<std::string>& args, std::string& out, int timeout_ms);

// A line received on the port, without its CR LF, with the arrival times of
// its first byte and of its LF.
struct Received {
    std::string text;
    std::int64_t first_ns;
    std::int64_t end_ns;
};

// The slave, opened non-blocking with a raw termios at 4800 baud.
class Port {
public:
    explicit Port(const std::string& path);
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port();

    int fd() const { return fd_; }

    // Reads for up to timeout_ms, until at least want bytes are held.
    void read_until(std::size_t want, int timeout_ms);

    // The next burst: bytes that began after at least 250 ms of quiet (since
    // the open or the last byte) and ended with 250 ms of quiet, split into
    // CR LF lines. Empty when none within timeout_ms. Consumes what it read.
    std::vector<Received> next_burst(int timeout_ms);

    // Everything received so far, each byte with its arrival time.
    const std::string& bytes() const { return bytes_; }
    const std::vector<std::int64_t>& arrivals() const { return arrivals_; }
    void clear();

private:
    // Reads what arrives within timeout_ms; false on end of file, error or hang-up.
    bool pump(int timeout_ms);

    int fd_ = -1;
    std::int64_t last_activity_ns_ = 0;
    std::string bytes_;
    std::vector<std::int64_t> arrivals_;
};

// $ body * two upper-case hex digits, as computed here independently.
std::string checksummed(std::string_view body);

std::vector<std::string> split_fields(std::string_view text);

// Lines of path whose first word is kind.
std::vector<std::string> log_lines(const std::string& path, std::string_view kind);
