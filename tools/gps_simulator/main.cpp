// corvanta-gps-sim: plays a GPS receiver (NMEA sentences and 1PPS) on a pseudo-terminal.
#include "event_log.h"
#include "modem_lines.h"
#include "pty_port.h"
#include "serial_line.h"
#include "sim_cli.h"
#include "sim_clock.h"
#include "sim_threads.h"
#include "core/unique_fd.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace {

// Simulates a serial device on a pseudo-terminal. The main thread owns the master side and polls a
// signalfd, stdin and the master. Two worker threads, started through Workers, write sentences
// through a SerialLine and drive pulses through ModemLines, and they share settings with the main
// thread through Shared. Each stdin line becomes a command that changes those settings under the
// mutex, bumps the generation counters and wakes the workers. Bytes the connected program writes
// are drained into RxLog, and the slave being opened or closed is detected from hang-up. The run
// ends on a signal, quit, unplug or the --seconds deadline, and the workers are stopped before any
// final close.
const char program_name[] = "corvanta-gps-sim";

std::string ns_text(std::int64_t ns) { return std::to_string(ns); }

std::int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Folds the timespec into one nanosecond count, e.g. 2 s plus 500 ns gives 2 * ns_per_second +
    // 500; the monotonic clock keeps the --seconds deadline from jumping when the wall clock is
    // set.
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
}

// stop leaves the port to be closed as run returns, while unplug closes the master and removes the
// link explicitly before the exit entry is logged.
enum class Ending { running, stop, unplug };

// What pull and plug do to the port; the main loop owns it.
struct Plugging {
    std::function<void()> pull;
    std::function<void(const std::string& link)> plug;
};

// Applies one stdin line; raw text is queued for the sentence thread.
Ending run_command_line(std::string_view text, Shared& shared, const EventLog& log, const Plugging& plugging)
{
    Command command;
    {
        const std::lock_guard lock(shared.mutex);
        // A copy of the old settings, so the pulse fields can be compared once parse_command has
        // changed them in place.
        const SimSettings before = shared.settings;
        command = parse_command(text, shared.settings);
        if (command.kind == CommandKind::setting) {
            // Every setting bumps generation, but pps_generation moves only when a pulse field
            // differs, so changing only other settings leaves it as it was.
            ++shared.generation;
            const SimSettings& after = shared.settings;
            if (after.pps != before.pps || after.pps_width_ms != before.pps_width_ms ||
                after.pps_active_high != before.pps_active_high || after.pps_drift_ms != before.pps_drift_ms ||
                after.pps_flap != before.pps_flap)
                ++shared.pps_generation;
        } else if (command.kind == CommandKind::raw)
            shared.raw_queue.push_back(command.bytes);
    }
    // Called after the lock is released, so woken workers can take the mutex at once.
    shared.changed.notify_all();
    // none and bad return here, so only accepted commands are logged or act on the port.
    switch (command.kind) {
    case CommandKind::none:
        return Ending::running;
    case CommandKind::bad:
        std::fprintf(stderr, "%s: %s\n", program_name, command.error.c_str());
        return Ending::running;
    case CommandKind::setting:
    case CommandKind::raw:
    case CommandKind::quit:
    case CommandKind::unplug:
    case CommandKind::pull:
    case CommandKind::plug:
        break;
    }
    // As typed, except that a control byte would break the log line.
    std::string typed(text);
    // For example, a tab in the typed line is logged as '?'.
    for (char& c : typed)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    log.write("cmd " + ns_text(real_now_ns()) + " " + typed);
    // Pull and plug run after the cmd entry, so the log shows the command before its pull or plug
    // entry.
    if (command.kind == CommandKind::pull)
        plugging.pull();
    if (command.kind == CommandKind::plug)
        plugging.plug(command.bytes);
    if (command.kind == CommandKind::quit)
        return Ending::stop;
    return command.kind == CommandKind::unplug ? Ending::unplug : Ending::running;
}

// Reads what stdin has and runs its complete lines; end of input is
// ignored (stdin_open goes false) so that the simulator can run in the background.
Ending read_commands(std::string& input, bool& stdin_open, Shared& shared, const EventLog& log,
                     const Plugging& plugging)
{
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // EINTR and EAGAIN count as nothing read, while end of input or any other error stops stdin
    // from being polled again.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        stdin_open = false;
    if (n > 0)
        input.append(buffer, static_cast<std::size_t>(n));
    Ending ending = Ending::running;
    // Stops at the first command that ends the run; later lines stay in input unrun, and a partial
    // last line waits there for its newline.
    for (auto newline = input.find('\n'); newline != std::string::npos && ending == Ending::running;
         newline = input.find('\n')) {
        ending = run_command_line(std::string_view(input).substr(0, newline), shared, log, plugging);
        input.erase(0, newline + 1);
    }
    return ending;
}

// Reads all the program has sent, so that its writes never block.
void drain(int master, RxLog& rx)
{
    char buffer[4096];
    ssize_t n;
    // Loops until read returns zero or fails, passing chunks of up to 4096 bytes to rx.
    while ((n = read(master, buffer, sizeof buffer)) > 0)
        rx.add(buffer, static_cast<std::size_t>(n));
}

// True while nobody has the slave open.
bool hung_up(int master)
{
    pollfd check{master, POLLIN, 0};
    // A zero timeout makes this an immediate check, and a failing poll counts as hung up.
    return poll(&check, 1, 0) < 0 || (check.revents & POLLHUP) != 0;
}

int run(const SimOptions& options)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked before any thread starts, so that only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a closed reader then fails with an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    const UniqueFd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC));

    std::string error;
    UniqueFd master;
    std::string slave_path;
    EventLog log;
    if (!open_pty(master, slave_path, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
        return 1;
    }
    if (!options.log_path.empty() && !log.open(options.log_path)) {
        std::fprintf(stderr, "%s: --log %s: %s\n", program_name, options.log_path.c_str(), std::strerror(errno));
        return 1;
    }
    ModemLines lines(log);
    lines.set_initial(resting_lines(options.settings));
    if (!options.lines_path.empty() && !lines.publish(options.lines_path, slave_path, error)) {
        std::fprintf(stderr, "%s: --lines %s\n", program_name, error.c_str());
        return 1;
    }
    Link link;
    // Unplugged, the next port waits here: opened while the last one was
    // still open, it never gets the last one's name.
    UniqueFd spare;
    // With absent, the new pty is kept as the spare and master is left empty, so the run starts
    // unplugged, without a link, until plug.
    if (options.absent)
        spare = std::move(master);
    else if (!options.link_path.empty() && !link.make(options.link_path, slave_path, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
        return 1;
    }
    log.write("start " + ns_text(real_now_ns()) + " " + slave_path);

    Shared shared;
    shared.settings = options.settings;
    SerialLine line(master.get(), options.baud, shared.stop);
    Workers workers(shared);
    // Both lambdas capture locals by reference, so workers.stop must run before those locals go
    // out of scope.
    workers.start([&] { run_sentences(shared, line, log); });
    workers.start([&] { run_pulses(shared, lines); });

    // The slave path goes to stdout, flushed at once so that a reader on a pipe sees it without
    // waiting.
    std::printf("pty %s\n", slave_path.c_str());
    std::fflush(stdout);

    const std::int64_t end_ns = monotonic_ns() + std::int64_t{options.seconds} * ns_per_second;
    RxLog rx(log);
    bool stdin_open = true;
    bool port_open = false;
    std::string input;
    Ending ending = Ending::running;
    Plugging plugging;
    plugging.pull = [&] {
        // Pulling while already unplugged does nothing.
        if (!master)
            return;
        std::string spare_path;
        // A failure to open the spare is only reported, and the pull goes ahead.
        if (!spare && !open_pty(spare, spare_path, error))
            std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
        // The SerialLine lets go of the descriptor before master.reset closes it.
        line.attach(-1);
        // Bytes received so far are logged before the pull entry.
        rx.flush();
        // The name goes first: whoever sees the port hang up finds it gone.
        link.remove();
        // The program sees the cable go: its reads end with hang-up or an error.
        master.reset();
        port_open = false;
        log.write("pull " + ns_text(real_now_ns()));
    };
    plugging.plug = [&](const std::string& path) {
        // Plugging while plugged in does nothing.
        if (master)
            return;
        if (!spare) {
            std::string ignored;
            if (!open_pty(spare, ignored, error)) {
                std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
                return;
            }
        }
        char name[256];
        // If the slave name can't be read, the spare is kept and the port stays unplugged.
        if (ptsname_r(spare.get(), name, sizeof name) != 0)
            return;
        master = std::move(spare);
        slave_path = name;
        lines.move_to(slave_path);
        // An empty plug argument falls back to --link; if both are empty, no link is made.
        const std::string& link_path = path.empty() ? options.link_path : path;
        if (!link_path.empty() && !link.make(link_path, slave_path, error))
            std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
        line.attach(master.get());
        log.write("plug " + ns_text(real_now_ns()) + " " + slave_path);
        std::printf("pty %s\n", slave_path.c_str());
        std::fflush(stdout);
    };
    while (ending == Ending::running) {
        // Rebuilt on each pass because pull and plug can replace master.
        pollfd fds[3] = {{signal_fd.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {master.get(), POLLIN, 0}};
        // A closed port reports hang-up all the time: checked every 20 ms instead.
        int timeout_ms = port_open ? -1 : 20;
        if (rx.has_pending())
            timeout_ms = timeout_ms < 0 ? 100 : std::min(timeout_ms, 100);
        if (options.seconds > 0) {
            // The +1 rounds up so that poll doesn't wake just before the deadline, e.g. 3.2 ms
            // left gives 3 + 1 = 4 ms.
            const auto left_ms = static_cast<int>(std::max<std::int64_t>(0, end_ns - monotonic_ns()) / ns_per_ms + 1);
            timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
        }
        // poll skips entries with a negative fd.
        if (!stdin_open)
            fds[1].fd = -1;
        if (!port_open || !master)
            fds[2].fd = -1;
        if (poll(fds, 3, timeout_ms) < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: poll: %s\n", program_name, std::strerror(errno));
            return 1;
        }
        // The signalfd is not read; seeing it readable is enough to leave the loop.
        if (fds[0].revents & POLLIN)
            ending = Ending::stop;
        // A hang-up on stdin also leads to a read, which then sees end of input.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ending == Ending::running)
            ending = read_commands(input, stdin_open, shared, log, plugging);
        if (master && fds[2].revents != 0) {
            // Drained before the hang-up is handled, so the last bytes are logged ahead of the
            // close entry.
            drain(master.get(), rx);
            if (fds[2].revents & (POLLHUP | POLLERR)) {
                port_open = false;
                rx.flush();
                log.write("close " + ns_text(real_now_ns()));
                line.forget_unread(slave_path);
            }
        } else if (master && !port_open && !hung_up(master.get())) {
            port_open = true;
            log.write("open " + ns_text(real_now_ns()));
        }
        rx.flush_if_quiet();
        // Checked after this pass's events are handled, so input from the final poll still runs.
        if (options.seconds > 0 && monotonic_ns() >= end_ns && ending == Ending::running)
            ending = Ending::stop;
    }
    // Workers stop before the final flush, and before an unplug closes the master.
    workers.stop();
    rx.flush();
    if (ending == Ending::unplug) {
        // The program sees the cable go: its reads end with hang-up or an error.
        master.reset();
        link.remove();
        log.write("unplug " + ns_text(real_now_ns()));
    }
    log.write("exit " + ns_text(real_now_ns()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    std::string error;
    // Usage errors exit with 2, runtime failures in run with 1, and help or a normal end with 0.
    if (!parse_command_line(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program_name, error.c_str(), program_name);
        return 2;
    }
    if (options.help) {
        std::fputs(sim_help_text(), stdout);
        return 0;
    }
    return run(options);
}
