// headless: a GLib main loop in place of the window's; the same threads.
#include "service/headless.h"

#include "clock/day_number.h"
#include "clock/clock_correction.h"
#include "clock/ntp_feed.h"
#include "clock/ntp_shm.h"
#include "clock/precision.h"
#include "clock/scheduler.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/printed.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "service/service_platform.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <libintl.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// How long the loop waits, once it sees the reader thread has stopped, before starting it again;
// the same figure goes into the warning.
constexpr auto reopen_every = std::chrono::seconds(10);
// While the reader runs, a byte count unchanged for longer than this makes the receiver "silent",
// logged once until bytes come again.
constexpr auto silent_after = std::chrono::seconds(2);

// The loop headless_run makes; null before and after it, so stop_loop then does nothing.
GMainLoop* loop = nullptr;
// Set by headless_set_log_sink; when non-null, log_line hands each line to it and writes nothing
// to standard error.
void (*log_sink)(int priority, const std::string& line) = nullptr;

// syslog's levels, which the journal reads from a line's "<N>" prefix.
enum LogPriority { log_error = 3, log_warning = 4, log_info = 6 };

void log_line(LogPriority priority, const char* format, ...) G_GNUC_PRINTF(2, 3);

void log_line(LogPriority priority, const char* format, ...)
{
    // Asked only on the first line logged; the answer is kept for every later line.
    static const bool journal = service_stderr_is_journal();
    va_list args;
    va_start(args, format);
    gchar* text = g_strdup_vprintf(format, args);
    va_end(args);
    if (log_sink != nullptr) {
        log_sink(priority, text);
        g_free(text);
        return;
    }
    if (journal) {
        // A priority is one digit (3, 4 or 6), so '0' + priority gives for example "<4>" for a
        // warning.
        const char prefix[] = {'<', static_cast<char>('0' + priority), '>', '\0'};
        std::fputs(prefix, stderr);
    }
    // Not the printf family: on Windows libintl puts macros in their place.
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    g_free(text);
}

// An event that says something was refused, lost or given up is a warning.
LogPriority event_priority(std::string_view text)
{
    // Plain substring matches anywhere in the text, so "receiver: signal lost" and "feed: segment
    // cannot be attached" are both warnings; anything else is information.
    static constexpr std::string_view warnings[] = {"not used", "not set", "not kept", "not plausible", "lost",
                                                    "let go:", "no real-time", "not stored", "did not", "cannot"};
    for (const std::string_view w : warnings)
        if (text.find(w) != std::string_view::npos)
            return log_warning;
    return log_info;
}

// Traces that name their subsystem are events; the rest is debugging,
// passed on only when tracing is asked for.
void trace_to_log(std::string_view text)
{
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    // An event is "name: text" with a non-empty name made only of lowercase letters and digits, as
    // "feed: unit 0 attached"; "Port COM3: open" is not one, since its name holds a capital and a
    // space.
    const auto colon = text.find(": ");
    const bool event = colon != std::string_view::npos && colon > 0 &&
                       text.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") ==
                           std::string_view::npos;
    // The text goes in as an argument to "%.*s", never as the format, so a '%' in a trace is
    // printed as it stands.
    if (event)
        log_line(event_priority(text), "%.*s", static_cast<int>(text.size()), text.data());
    else if (std::getenv("CORVANTA_TRACE") != nullptr)
        log_line(log_info, "trace: %.*s", static_cast<int>(text.size()), text.data());
}

void stop_loop()
{
    if (loop != nullptr)
        g_main_loop_quit(loop);
}

// Where the status is kept; empty when the folder is not safe to write in.
std::string status_folder;

// Looking the device up reads the port table and the system's device list:
// once per port and per open, not at every tick.
std::string port_text(const AppState& app)
{
    static int port = -1;
    static unsigned session = 0;
    static std::string text;
    // Rebuilt only for a new port or a new receiver_session; otherwise the text kept in the
    // statics is returned, "COM3" with the device in parentheses when com_port_device names one.
    if (app.com_port != port || app.receiver_session != session) {
        port = app.com_port;
        session = app.receiver_session;
        const std::string device = com_port_device(port);
        text = "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
    }
    return text;
}

// What the loop last saw, to log changes only.
struct Watch {
    bool reader_seen_running = false;
    // Keeps the open failure to one warning, until bytes are received again.
    bool open_failure_said = false;
    // Set reopen_every ahead when a stopped reader is first noticed, and again at each restart.
    std::chrono::steady_clock::time_point reopen_at{};
    // The ring's written count last seen; bytes_at is when it last changed.
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point bytes_at{};
    bool receiving = false;
    int fix = -1;  // -1 unknown, 0 none, 1 fix
};

Watch watch;

// Called from each tick: an absent port (the reader retries it itself), a running reader (its byte
// count is watched) or a stopped reader (logged once and started again every reopen_every); then a
// change of fix.
void follow_receiver(AppState& app)
{
    const auto now = std::chrono::steady_clock::now();
    // The reader itself tries an absent port again every 2 s.
    if (app.receiver_away_port != 0) {
        if (!watch.open_failure_said)
            log_line(log_warning, "receiver: %s could not be opened; trying again every 2 s",
                     port_text(app).c_str());
        watch.open_failure_said = true;
        watch.receiving = false;
        watch.reader_seen_running = false;
    } else if (is_thread_com_read_running()) {
        const std::uint64_t written = app.ring.written.load(std::memory_order_relaxed);
        // Any growth of the ring's written count means receiving; the first growth after silence
        // or failure logs once and clears the failure flag, so a later failure is logged again.
        if (written != watch.bytes) {
            watch.bytes = written;
            watch.bytes_at = now;
            if (!watch.receiving)
                log_line(log_info, "receiver: receiving from %s at %d baud", port_text(app).c_str(),
                         app.baudrate.load());
            watch.receiving = true;
            watch.reader_seen_running = true;
            watch.open_failure_said = false;
        } else if (watch.receiving && now - watch.bytes_at > silent_after) {
            log_line(log_warning, "receiver: %s is silent", port_text(app).c_str());
            watch.receiving = false;
        }
    } else {
        // Entered once per stop: a reader that was receiving or running and is gone, or a first
        // look with no failure said yet; it warns unless already said and sets the first restart
        // reopen_every away.
        if (watch.receiving || watch.reader_seen_running || !watch.open_failure_said) {
            if (!watch.open_failure_said)
                log_line(log_warning, "receiver: %s could not be opened; trying again every %d s",
                         port_text(app).c_str(), static_cast<int>(reopen_every.count()));
            watch.open_failure_said = true;
            watch.receiving = false;
            watch.reader_seen_running = false;
            watch.reopen_at = now + reopen_every;
        }
        // A stop noticed at t=0 brings restarts at t=10 s, t=20 s and so on while the reader keeps
        // stopping.
        if (now >= watch.reopen_at) {
            watch.reopen_at = now + reopen_every;
            start_thread_com_read();
        }
    }
    // Only a change between fix and none is logged; the first tick without a fix moves watch.fix
    // from -1 to 0 silently, as the "no fix" warning needs a fix before it.
    const int fix = gps_fix_field_load(app.gps_fix.quality) > 0 ? 1 : 0;
    if (fix != watch.fix) {
        if (fix == 1)
            log_line(log_info, "receiver: fix, %d satellites", gps_fix_field_load(app.gps_fix.satellites));
        else if (watch.fix == 1)
            log_line(log_warning, "receiver: no fix");
        watch.fix = fix;
    }
}

std::string status_contents()
{
    return headless_status_text(service_own_pid());
}

// Run once directly by headless_run, then every second; it never removes itself.
gboolean tick(gpointer)
{
    AppState& app = app_state();
    follow_receiver(app);
    if (compute_next_update())
        request_scheduled_correction();
    if (app.feed_time_server)
        ntp_feed_look_again();
    static std::string last_status;
    std::string status = status_contents();
    // The file is rewritten only when the text changed; with no usable folder the text is still
    // built each tick but never stored, and last_status stays empty.
    if (status != last_status && !status_folder.empty()) {
        service_write_status(status_folder, status);
        last_status = std::move(status);
    }
    return G_SOURCE_CONTINUE;
}

// An administrator's file (read-only to the service's user, in /etc) is
// left as it is: what the service learns (a receiver's delay, its last
// correction) goes to its own configuration folder. Decided as the user
// the service runs as.
void keep_state_apart(const std::string& settings_file)
{
    // When the current user may write the settings file, learned values go into it and nothing
    // here changes.
    if (g_access(settings_file.c_str(), W_OK) == 0)
        return;
    gchar* folder = g_build_filename(g_get_user_config_dir(), "corvanta", nullptr);
    gchar* state = g_build_filename(folder, "corvanta-state.ini", nullptr);
    if (g_mkdir_with_parents(folder, 0700) != 0)
        log_line(log_warning, "service: %s cannot be made: %s", folder, g_strerror(errno));
    // The folder's failure is only warned about; the state file is named all the same.
    settings_set_state_file(state);
    // The last correction may be kept there.
    app_state_load_schedule_settings(app_state());
    log_line(log_info, "service: the settings file is read-only here; what the service learns is kept in %s",
             state);
    g_free(state);
    g_free(folder);
}

}  // namespace

std::string headless_status_text(long pid)
{
    AppState& app = app_state();
    std::ostringstream out;
    out << "pid " << pid << '\n';
    // A reader not running or an absent port reads as "port not open"; otherwise watch.receiving,
    // as follow_receiver last left it, picks receiving or silent.
    const char* receiving = !is_thread_com_read_running() || app.receiver_away_port != 0 ? gettext("port not open")
                            : watch.receiving             ? gettext("receiving")
                                                          : gettext("silent");
    out << printed(gettext("Receiver: %s, %d baud, %s"), port_text(app).c_str(), app.baudrate.load(), receiving)
        << '\n';
    const int quality = gps_fix_field_load(app.gps_fix.quality);
    out << (quality > 0 ? printed(gettext("Fix: yes, %d satellites"), gps_fix_field_load(app.gps_fix.satellites))
                        : std::string(gettext("Fix: none")))
        << '\n';
    const LiveOffset offset = live_offset();
    out << (offset.source == OffsetSource::none
                ? std::string(gettext("Offset: unknown"))
                : printed(gettext("Offset: %+.3f ms (%s)"), offset.ms,
                          offset.source == OffsetSource::pps ? "1PPS" : "NMEA"))
        << '\n';
    // A negative day number means no correction yet; a day number that cannot be formatted prints
    // as empty text.
    const std::string last = app.correct_time_jd < 0 ? gettext("never")
                                                     : format_day_number_datetime(app.correct_time_jd).value_or("");
    out << printed(gettext("Last correction: %s"), last.c_str()) << '\n';
    if (!app.feed_time_server) {
        out << gettext("Time server: not fed") << '\n';
    } else {
        for (const FeedUnit unit : {FeedUnit::nmea, FeedUnit::pps}) {
            const FeedUnitStatus feed = ntp_feed_status(unit);
            const char* name = unit == FeedUnit::pps ? "1PPS" : "NMEA";
            const auto samples = static_cast<unsigned long long>(feed.samples);
            // A refusal shows only for a unit not attached; otherwise the unit's samples, with the
            // note when no server reads them.
            out << (!feed.attached && !feed.refusal.empty()
                        ? printed(gettext("Time server: unit %d (%s) not used: %s"), feed.unit, name,
                                  feed.refusal.c_str())
                    : feed.readers == 0
                        // Samples nobody reads: the server is stopped or attached elsewhere.
                        ? printed(gettext("Time server: unit %d (%s), %llu samples, not read by any server"),
                                  feed.unit, name, samples)
                        : printed(gettext("Time server: unit %d (%s), %llu samples"), feed.unit, name, samples))
                << '\n';
        }
    }
    return out.str();
}

void headless_set_log_sink(void (*sink)(int priority, const std::string& line))
{
    log_sink = sink;
}

void headless_stop()
{
    // The default context's sources are the loop's; an idle added before
    // the loop runs quits it on its first turn.
    g_idle_add(
        [](gpointer) {
            stop_loop();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The steps run in order: settings, the time server's segments while still root, giving up root,
// the state file decided as that user, the status folder, then the threads and the loop; failing
// to run as the user ends with 1 before any thread starts.
int headless_run(const std::string& settings_file, const std::string& user, const std::string& status_folder_given)
{
    AppState& app = app_state();
    settings_set_file_name(settings_file);
    app_state_load_receiver_settings(app);
    app_state_load_schedule_settings(app);
    // From here traces become log lines; both ways out set the sink back to null.
    debug_trace_set_sink(trace_to_log);
    log_line(log_info, "service: started with the settings of %s", settings_file.c_str());
    // Before the server may start (the service is not ready yet), and while
    // still root, so that a server's segments can be attached too.
    if (app.feed_time_server) {
        log_line(log_info,
                 "feed: feeding the time server, shared memory units %d (NMEA) and %d (1PPS); the clock is left "
                 "to it",
                 app.feed_first_unit.load(), app.feed_first_unit + 1);
        if (!user.empty())
            ntp_segment_trust_user(user);
        ntp_feed_open();
    }
    // Fixed before service_run_as, which may hand this folder to the user while still root.
    status_folder = status_folder_given.empty() ? service_runtime_folders().front() : status_folder_given;
    if (!user.empty()) {
        const std::string refusal = service_run_as(user, status_folder);
        if (!refusal.empty()) {
            log_line(log_error, "service: cannot run as %s: %s", user.c_str(), refusal.c_str());
            ntp_feed_close();
            debug_trace_set_sink(nullptr);
            return 1;
        }
        log_line(log_info, "service: running as %s", user.c_str());
    }
    // After service_run_as, so the write test and the user's configuration folder are those of the
    // account the service runs as.
    keep_state_apart(settings_file);
    // Not fatal: an empty status_folder makes tick skip the writing and the stop skip the removal.
    if (const std::string refusal = service_make_folder(status_folder); !refusal.empty()) {
        log_line(log_warning, "service: no status for --status: %s is not usable: %s", status_folder.c_str(),
                 refusal.c_str());
        status_folder.clear();
    }
    // The on-startup correction is asked for only when the service sets the clock itself, not when
    // it feeds a time server.
    if (app.schedule_value == schedule_on_startup_index && app.auto_update && !app.feed_time_server)
        request_scheduled_correction();

    // Made before the stop handlers and the threads, so stop_loop finds it once any of their
    // sources is dispatched.
    loop = g_main_loop_new(nullptr, FALSE);
    service_stop_on_request(stop_loop);
    com_init_events();
    start_clock_threads();
    start_thread_com_read();
    // The first tick runs before READY=1, so with a usable folder the status file exists when the
    // service manager hears the service is ready.
    tick(nullptr);
    g_timeout_add_seconds(1, tick, nullptr);
    service_notify("READY=1");
    g_main_loop_run(loop);

    service_notify("STOPPING=1");
    log_line(log_info, "service: stopping");
    app.feed_time_server = false;
    stop_thread_com_read();
    ntp_feed_close();
    if (!status_folder.empty())
        service_remove_status(status_folder);
    log_line(log_info, "service: stopped");
    debug_trace_set_sink(nullptr);
    g_main_loop_unref(loop);
    // Null again, so a later stop_loop does nothing.
    loop = nullptr;
    return 0;
}

// Uses the first folder whose status file can be read and whose first line names a live process; a
// file left by a service that died is passed over.
int headless_print_status()
{
    for (const std::string& folder : service_runtime_folders()) {
        std::string text;
        if (!service_read_status(folder, text))
            continue;
        // Whatever the file holds, no control sequence reaches the terminal.
        for (char& c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
                c = '?';
        std::istringstream in(text);
        std::string first;
        long pid = 0;
        if (!std::getline(in, first) || std::sscanf(first.c_str(), "pid %ld", &pid) != 1 ||
            !service_process_alive(pid))
            continue;
        g_print(gettext("Corvanta is running (process %ld)\n"), pid);
        std::string line;
        while (std::getline(in, line))
            g_print("%s\n", line.c_str());
        return 0;
    }
    g_print("%s\n", gettext("Corvanta is not running as a service"));
    // 3 is the "none runs" answer headless.h promises.
    return 3;
}
