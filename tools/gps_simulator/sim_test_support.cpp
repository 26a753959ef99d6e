// sim_test_support: child process, pty port and parsing helpers of the simulator tests.
#include "sim_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// The same value as sim_clock.h's ns_per_ms, declared here locally.
constexpr std::int64_t ns_per_ms = 1'000'000;

// A field left at -1 means spawn did not start the child.
struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
};

// The pipes are O_CLOEXEC, so only the two ends that dup2 places on stdin and stdout stay open in
// the simulator after execv. argv holds pointers into copies of the arguments, because execv needs
// non-const char*.
Child spawn(const std::vector<std::string>& args)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> argv;
    std::string binary = CORVANTA_GPS_SIM;
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that dies must not leave simulators running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. The status 127 then comes back through wait_for as the
        // exit status.
        _exit(127);
    }
    // The parent closes the child's ends so that reading stdout_fd sees end of file once the
    // simulator exits.
    close(in[0]);
    close(out[1]);
    return {pid, in[1], out[0]};
}

// Polls waitpid every 10 ms. It returns the exit code when the child has exited, -2 when it ended
// another way, and -1 on timeout or a waitpid error. A timeout of 0 makes exactly one check.
int wait_for(pid_t pid, int timeout_ms)
{
    const std::int64_t deadline = test_now_ns() + timeout_ms * ns_per_ms;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (done < 0 || test_now_ns() >= deadline)
            return -1;
        usleep(10'000);
    }
}

}  // namespace

std::int64_t test_now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// mkdtemp fills in the XXXXXX. If it fails, path_ stays empty.
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "gps-sim-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload is used so the destructor never throws.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

// Reads one byte at a time, so nothing after the first line is taken from the pipe. The wait is
// capped at 5 s. For example, "pty /dev/pts/3\n" (15 bytes) yields substr(4, 10), which is
// "/dev/pts/3".
SimProcess::SimProcess(const std::vector<std::string>& args)
{
    const Child child = spawn(args);
    pid_ = child.pid;
    stdin_fd_ = child.stdin_fd;
    stdout_fd_ = child.stdout_fd;
    std::string line;
    const std::int64_t deadline = test_now_ns() + 5000 * ns_per_ms;
    while (line.find('\n') == std::string::npos && test_now_ns() < deadline) {
        pollfd p{stdout_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(stdout_fd_, &c, 1) != 1)
            break;
        line += c;
    }
    if (line.starts_with("pty ") && line.ends_with('\n'))
        pty_ = line.substr(4, line.size() - 5);
}

SimProcess::~SimProcess()
{
    // wait_exit(0) is a single check. A simulator still running gets SIGTERM, then SIGKILL after 5
    // s more.
    if (pid_ > 0 && wait_exit(0) == -1) {
        kill(pid_, SIGTERM);
        if (wait_exit(5000) == -1) {
            kill(pid_, SIGKILL);
            wait_exit(5000);
        }
    }
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    if (stdout_fd_ >= 0)
        close(stdout_fd_);
}

void SimProcess::command(std::string_view line)
{
    // The newline ends the command line the simulator reads from stdin.
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] const auto written = write(stdin_fd_, text.data(), text.size());
}

void SimProcess::signal(int sig) { kill(pid_, sig); }

int SimProcess::wait_exit(int timeout_ms)
{
    if (pid_ <= 0)
        return -1;
    const int status = wait_for(pid_, timeout_ms);
    // Once the child is reaped, pid_ is cleared. Later calls then return -1, and the destructor
    // sends no signal to that pid.
    if (status != -1)
        pid_ = -1;
    return status;
}

int run_sim_to_exit(const std::vector<std::string>& args, std::string& out, int timeout_ms)
{
    const Child child = spawn(args);
    // Closing stdin at once gives the simulator end of input.
    close(child.stdin_fd);
    const std::int64_t deadline = test_now_ns() + timeout_ms * ns_per_ms;
    char buffer[4096];
    // Collects output until end of file or the deadline, whichever comes first.
    for (;;) {
        pollfd p{child.stdout_fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(child.stdout_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        if (test_now_ns() >= deadline)
            break;
    }
    close(child.stdout_fd);
    // The wait for exit gets only the time left of the same timeout_ms. It is 0 ms when the
    // deadline has passed.
    const auto left_ms = std::max<std::int64_t>(0, deadline - test_now_ns()) / ns_per_ms;
    const int status = wait_for(child.pid, static_cast<int>(left_ms));
    // A child still running is killed and reaped, but -1 is returned.
    if (status == -1) {
        kill(child.pid, SIGKILL);
        wait_for(child.pid, 5000);
    }
    return status;
}

Port::Port(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. cfmakeraw stops the
    // line discipline from altering the CR LF bytes being measured.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B4800);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    // Starting the clock at open means the first burst must follow 250 ms of quiet after the open.
    last_activity_ns_ = test_now_ns();
}

Port::~Port()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Port::pump(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    // A timeout with no data is not an error.
    if (poll(&p, 1, timeout_ms) <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    // Returns false on end of file or on any read error other than EAGAIN.
    if (n <= 0)
        return n < 0 && errno == EAGAIN;
    const std::int64_t now = test_now_ns();
    bytes_.append(buffer, static_cast<std::size_t>(n));
    // Every byte of one read gets the same arrival time.
    arrivals_.insert(arrivals_.end(), static_cast<std::size_t>(n), now);
    last_activity_ns_ = now;
    return true;
}

void Port::read_until(std::size_t want, int timeout_ms)
{
    const std::int64_t deadline = test_now_ns() + timeout_ms * ns_per_ms;
    while (bytes_.size() < want && test_now_ns() < deadline)
        if (!pump(20))
            return;
}

// start is set only when new bytes arrive at least 250 ms after the previous activity. Bytes that
// arrive sooner are read and skipped, and they restart the quiet timer. A trailing part without CR
// LF is dropped. For example, "AB\r\n" read from start gives text "AB", first_ns arrivals_[start]
// and end_ns arrivals_[start+3].
std::vector<Received> Port::next_burst(int timeout_ms)
{
    constexpr std::int64_t quiet = 250 * ns_per_ms;
    const std::int64_t deadline = test_now_ns() + timeout_ms * ns_per_ms;
    std::size_t start = std::string::npos;
    while (test_now_ns() < deadline) {
        const std::size_t before = bytes_.size();
        const std::int64_t quiet_since = last_activity_ns_;
        if (!pump(20))
            break;
        if (start == std::string::npos && bytes_.size() > before) {
            if (arrivals_[before] - quiet_since >= quiet)
                start = before;
            continue;
        }
        if (start != std::string::npos && test_now_ns() - last_activity_ns_ >= quiet)
            break;
    }
    std::vector<Received> lines;
    if (start != std::string::npos) {
        for (std::size_t from = start;;) {
            const std::size_t crlf = bytes_.find("\r\n", from);
            if (crlf == std::string::npos)
                break;
            lines.push_back({bytes_.substr(from, crlf - from), arrivals_[from], arrivals_[crlf + 1]});
            from = crlf + 2;
        }
    }
    // Everything read is discarded, including bytes before start.
    clear();
    return lines;
}

void Port::clear()
{
    bytes_.clear();
    arrivals_.clear();
}

std::string checksummed(std::string_view body)
{
    // The checksum is the XOR of every body byte. For example, "AB" gives 0x41^0x42 = 0x03, so the
    // result is "$AB*03".
    unsigned sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + std::string(body) + "*" + hex;
}

std::vector<std::string> split_fields(std::string_view text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // For the last field, comma is npos and comma - start wraps to a huge count, which substr
        // clamps to the rest of the text. n commas give n+1 fields.
        const std::size_t comma = text.find(',', start);
        fields.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

std::vector<std::string> log_lines(const std::string& path, std::string_view kind)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    // The trailing space makes "cr" match only the whole first word, not "crx". A missing file
    // yields no lines.
    const std::string prefix = std::string(kind) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            lines.push_back(line);
    return lines;
}
