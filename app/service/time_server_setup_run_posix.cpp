// time_server_setup_run: systemctl and the server's client run as programs
// (CORVANTA_SYSTEMCTL stands in for systemctl, CORVANTA_SYSTEM_ROOT for
// "/" where the servers are looked for); the receiver read in this process
// while the service is stopped, as a port has one reader at a time.
#include "service/time_server_setup_run.h"

#include "clock/clock_correction.h"
#include "clock/delay_texts.h"
#include "clock/precision.h"
#include "core/app_state.h"
#include "core/file_replace.h"
#include "core/printed.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "service/time_server_setup.h"

#include <glib.h>
#include <fcntl.h>
#include <grp.h>
#include <libintl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// This is the service whose port this command borrows while it looks at the receiver and whose
// settings it switches to feeding.
constexpr const char* corvanta_unit = "corvanta.service";
// These are how long look_at_receiver waits for any data, for a fix and for a good pulse, and how
// long wait_for_selection waits for chrony to pick the unit.
constexpr auto receiver_wait = 10s;
constexpr auto fix_wait = 30s;
constexpr auto pulse_wait = 10s;
constexpr auto selection_wait = 120s;

struct Ran {
    // True only for a program that started and exited with status 0.
    bool ok = false;
    std::string out;  // standard output and error
};

// Searches PATH for args[0] and waits for it to end. A program that cannot be started gives ok
// false, with GLib's message in out.
Ran run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    Ran ran;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                      &error)) {
        ran.out = error->message;
        g_error_free(error);
        return ran;
    }
    ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Standard output comes first, then standard error, joined instead of interleaved. Trailing
    // newlines and spaces are trimmed so the text fits inside one message.
    ran.out = std::string(out != nullptr ? out : "") + (err != nullptr ? err : "");
    g_free(out);
    g_free(err);
    while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' '))
        ran.out.pop_back();
    return ran;
}

// As the effective user: root working as the files' owner is that owner here.
bool may_access(const std::string& path, int mode)
{
    // AT_EACCESS checks the effective IDs, which AsFilesOwner changes. Without it the check would
    // use the real user, who stays root.
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

std::string env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An unset or empty variable gives the fallback.
    return value != nullptr && *value != '\0' ? value : fallback;
}

Ran systemctl(const std::vector<std::string>& args)
{
    std::vector<std::string> all{env_or("CORVANTA_SYSTEMCTL", "systemctl")};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
}

Ran chronyc(const ConfigureRequest& request, std::initializer_list<std::string> args)
{
    std::vector<std::string> all{"chronyc"};
    // -h points chronyc at the command socket named on the command line.
    if (!request.chronyc_socket.empty())
        all.insert(all.end(), {"-h", request.chronyc_socket});
    all.insert(all.end(), args);
    return run(all);
}

int refuse(const std::string& why)
{
    // Always gives 1, the exit code configure_time_server returns for a refusal.
    std::cerr << why << std::endl;
    return 1;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_ours(const std::string& path)
{
    // The file must start with the mark. An unreadable file reads as empty, so it is not taken as
    // ours.
    return read_text(path).rfind(drop_in_mark, 0) == 0;
}

// The service's settings: the packaged file, wherever this version keeps it.
std::string service_settings(const ConfigureRequest& request)
{
    if (!request.settings.empty())
        return request.settings;
    // The first that exists wins. When neither exists, the second is returned anyway, so the later
    // read check names it.
    for (const char* candidate : {"/etc/corvanta/corvanta.ini", "/var/lib/corvanta/corvanta.ini"})
        if (may_access(candidate, F_OK))
            return candidate;
    return "/var/lib/corvanta/corvanta.ini";
}

std::string receiver_words(const AppState& app)
{
    const std::string device = com_port_device(app.com_port);
    return "COM" + std::to_string(app.com_port.load()) + (device.empty() ? "" : " (" + device + ")") + ", " +
           std::to_string(app.baudrate.load()) + " baud";
}

bool ask(const std::string& question)
{
    // With no terminal on standard input the answer is no, and the question is never printed.
    if (isatty(STDIN_FILENO) == 0)
        return false;
    std::cout << question << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // "y" or, in Russian, "д".
    for (const char* yes : {"y", "Y", "д", "Д"})
        if (answer.rfind(yes, 0) == 0)
            return true;
    return false;
}

template <typename Done>
bool wait_for(std::chrono::steady_clock::duration limit, Done done)
{
    // Polls every 200 ms until done() holds or the limit passes, then checks once more. A
    // condition met during the last sleep still counts, and a zero limit gives one check.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return done();
}

// The receiver as it is now: data, a fix, the pulse, the delay (measured
// first when asked). Empty, or the refusal.
std::string look_at_receiver(const ConfigureRequest& request, bool fed_before, FeedFigures& figures)
{
    AppState& app = app_state();
    // Starts the serial reader and clock threads in this process. The caller stops the reader with
    // stop_thread_com_read once this returns.
    com_init_events();
    start_clock_threads();
    start_thread_com_read();
    // Any byte written to the ring counts as data.
    const auto receiving = [&] { return app.ring.written.load(std::memory_order_relaxed) > 0; };
    if (!wait_for(receiver_wait, receiving))
        return printed(gettext("No data from the receiver on %s: check the port, its speed and the cable on the GPS "
                               "Configuration page"),
                       receiver_words(app).c_str());
    if (!wait_for(fix_wait, [&] { return gps_fix_field_load(app.gps_fix.quality) > 0; }))
        return gettext("The receiver has no fix: give its antenna a view of the sky and run this again");
    // The wait's result is not used, because the pulse status is read again just below either way.
    if (app.use_pps)
        wait_for(pulse_wait, [] { return pps_status().health == PpsHealth::good; });
    const PpsStatus pulse = pps_status();
    figures.pps_usable = app.use_pps && pulse.health == PpsHealth::good;
    // The edge comes from the pulse seen, which replaces the setting that
    // feed_figures_from_settings put there.
    figures.pps_leading = pulse.leading;
    if (app.use_pps && !figures.pps_usable)
        std::cout << gettext("1PPS is on but no good pulse came: the time server gets the sentences alone")
                  << std::endl;

    ReceiverDelay delay = receiver_delay_current();
    // A delay never measured, or one marked stale, is measured again. --measure-delay skips the
    // question.
    if (delay.source == DelaySource::none || delay.stale) {
        if (!request.measure && !ask(gettext("The receiver's delay is not measured yet. Measure it now (60 s)? [y/N] ")))
            return gettext("The receiver's delay is not measured yet: run this again with --measure-delay to measure "
                           "it first (60 s)");
        // Without the pulse it is measured against the PC clock, which the
        // server may have kept from this program's own samples until now.
        if (fed_before && !figures.pps_usable)
            return printed(gettext("The receiver's delay could not be measured: %s"),
                           delay_measurement_text({MeasureState::own_feed, DelaySource::none, 0, 0}).c_str());
        receiver_delay_measure_start();
        int said = -1;
        // Polls every half second. A line is printed the first time and whenever the seconds left
        // cross into another ten.
        while (receiver_delay_measurement().state == MeasureState::running) {
            const DelayMeasurement m = receiver_delay_measurement();
            if (m.seconds_left / 10 != said / 10 || said < 0) {
                std::cout << delay_measurement_text(m) << std::endl;
                said = m.seconds_left;
            }
            std::this_thread::sleep_for(500ms);
        }
        const DelayMeasurement m = receiver_delay_measurement();
        if (m.state != MeasureState::done)
            return printed(gettext("The receiver's delay could not be measured: %s"),
                           delay_measurement_text(m).c_str());
        // Read again so figures carry the newly measured delay instead of the missing or stale
        // one.
        delay = receiver_delay_current();
        std::cout << receiver_delay_text(delay) << std::endl;
    }
    figures.delay = delay;
    return {};
}

std::string not_allowed()
{
    return gettext("Not allowed to change the time server's files: run it with sudo, or with the button \"Set up "
                   "the time server…\" on the GPS Configuration page");
}

// Root works on the service's files as their folder's owner: a link that
// owner planted there leads nowhere it could not write itself. With the
// owner's groups too (dialout, for the port).
struct AsFilesOwner {
    explicit AsFilesOwner(uid_t owner)
    {
        // Does nothing when the process is not root or the folder's owner is root, so the work
        // then runs as the process already is.
        if (geteuid() != 0 || owner == 0)
            return;
        const passwd* account = getpwuid(owner);
        // Saves the process's supplementary groups so restore() can put them back after initgroups
        // replaces them.
        saved_groups.resize(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
        if (getgroups(static_cast<int>(saved_groups.size()), saved_groups.data()) < 0)
            saved_groups.clear();
        saved_gid = getegid();
        // initgroups and setegid come before seteuid, because once the effective user is not root
        // they can no longer be changed. Any failure puts root's IDs back and sets failed.
        if (account == nullptr || initgroups(account->pw_name, account->pw_gid) != 0 ||
            setegid(account->pw_gid) != 0 || seteuid(owner) != 0) {
            restore();
            failed = true;
            return;
        }
        active = true;
    }
    ~AsFilesOwner()
    {
        if (active)
            restore();
    }
    // A copy would restore a second time.
    AsFilesOwner(const AsFilesOwner&) = delete;
    AsFilesOwner& operator=(const AsFilesOwner&) = delete;

    void restore()
    {
        // Back to root's own: a failure here would leave the rest wrong.
        if (seteuid(0) != 0 || setegid(saved_gid) != 0 || setgroups(saved_groups.size(), saved_groups.data()) != 0)
            std::abort();
    }

    std::vector<gid_t> saved_groups;
    gid_t saved_gid = 0;
    bool active = false;
    bool failed = false;
};

// The owner of the service's own folder (its port table and what it
// learns), else of the settings' folder, when either is not root's.
uid_t files_owner(const std::string& service_folder, const std::string& settings)
{
    struct stat st {};
    // Returns the first non-root owner, looking at the service folder and then the settings file's
    // folder. A missing folder is skipped, and 0 means both are root's.
    for (const std::string& folder : {service_folder, std::filesystem::path(settings).parent_path().string()})
        if (stat(folder.c_str(), &st) == 0 && st.st_uid != 0)
            return st.st_uid;
    return 0;
}

struct Selection {
    bool selected = false;
    std::string said;  // the result line, or why not
};

std::string reach_line(const std::vector<ChronySourceState>& sources, int seconds)
{
    // A progress line with the reach of each GPS or PPS source listed so far.
    std::string line = printed(gettext("Waiting for chrony: %d s of %d"), seconds,
                               static_cast<int>(selection_wait.count()));
    for (const ChronySourceState& s : sources)
        if (s.name == "GPS" || s.name == "PPS")
            line += "; " + printed(gettext("%s reached in %d of its last 8 polls"), s.name.c_str(), s.reach);
    return line;
}

// Asks chronyc for sources and sourcestats about every 2 s until the wanted unit is selected or
// selection_wait has passed. After a timeout it explains the failure with chrony's own state of
// each unit.
Selection wait_for_selection(const ConfigureRequest& request, bool pps)
{
    const std::string wanted = pps ? "PPS" : "GPS";
    const auto start = std::chrono::steady_clock::now();
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    int last_said = -10;
    std::vector<ChronySourceState> sources;
    std::string failure;
    while (true) {
        const int seconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        const Ran listed = chronyc(request, {"-c", "sources"});
        const Ran stats = chronyc(request, {"-c", "sourcestats"});
        // Only the last poll's failure is kept, so a chronyc that answers again clears it.
        failure = listed.ok ? "" : listed.out;
        sources = listed.ok ? parse_chronyc_sources(listed.out, stats.out) : std::vector<ChronySourceState>{};
        for (const ChronySourceState& s : sources)
            if (s.name == wanted && s.state == '*') {
                if (terminal)
                    std::cout << '\n';
                std::string line = printed(gettext("%s selected, offset %s, jitter %s"), wanted.c_str(),
                                           format_offset(s.offset_s).c_str(), format_offset(s.jitter_s, false).c_str());
                for (const ChronySourceState& other : sources)
                    if (pps && other.name == "GPS")
                        line += "; " + printed(gettext("GPS offset %s"), format_offset(other.offset_s).c_str());
                return {true, line};
            }
        if (std::chrono::steady_clock::now() - start >= selection_wait)
            break;
        // A line that keeps its place on a terminal, one every 10 s in a log.
        if (terminal)
            std::cout << '\r' << reach_line(sources, seconds) << "   " << std::flush;
        else if (seconds / 10 != last_said / 10) {
            std::cout << reach_line(sources, seconds) << std::endl;
            last_said = seconds;
        }
        std::this_thread::sleep_for(2s);
    }
    if (terminal)
        std::cout << '\n';
    if (!failure.empty())
        return {false, printed(gettext("chrony does not answer: %s"), failure.c_str())};
    // The server's own words for each unit's state.
    const std::string legend = chronyc(request, {"sources", "-v"}).out;
    std::string words;
    for (const ChronySourceState& s : sources)
        if (s.name == "GPS" || s.name == "PPS") {
            const std::string state = chrony_state_words(legend, s.state);
            words += printed(gettext("; chrony marks %s '%c' (%s), reached in %d of its last 8 polls"),
                             s.name.c_str(), s.state, state.c_str(), s.reach);
        }
    if (words.empty())
        words = gettext("; chrony lists neither GPS nor PPS");
    return {false, printed(gettext("chrony did not select %s within %d s"), wanted.c_str(),
                           static_cast<int>(selection_wait.count())) +
                       words};
}

int configure_ntpd(const TimeServer& server, const FeedFigures& figures)
{
    // Only prints the lines for the user to add and writes nothing. ntpq -pn then reports each
    // peer whose refid reads .GPS. or .PPS., as the fudge lines set them, and the result is 0
    // either way.
    std::cout << printed(gettext("%s keeps the time here; Corvanta changes nothing of it. Add these lines to %s, "
                                 "restart %s and check with ntpq -p that PPS is marked 'o' or '*':"),
                         server.service.c_str(), server.config.c_str(), server.service.c_str())
              << "\n\n"
              << ntpd_lines(figures) << std::endl;
    const Ran peers = run({"ntpq", "-pn"});
    if (peers.ok)
        for (const NtpPeer& p : parse_ntpq_peers(peers.out))
            if (p.refid == ".GPS." || p.refid == ".PPS.")
                std::cout << printed(gettext("ntpq -p now: %s (%s) marked '%c', reached in %d of its last 8 polls, "
                                             "offset %.3f ms"),
                                     p.remote.c_str(), p.refid.c_str(), p.tally, p.reach, p.offset_ms)
                          << std::endl;
    return 0;
}

}  // namespace

int configure_time_server(const ConfigureRequest& request)
{
    if (!request.error.empty()) {
        std::cerr << request.error;
        // Exit code 2 means a wrong command line, kept apart from the refusals, which give 1.
        return 2;
    }
    const std::string settings = service_settings(request);
    // The service's own folder, where its unit keeps it.
    if (std::getenv("XDG_CONFIG_HOME") == nullptr)
        setenv("XDG_CONFIG_HOME", "/var/lib", 1);
    const std::string service_folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/corvanta";
    const uid_t owner = files_owner(service_folder, settings);
    AppState& app = app_state();
    {
        // The settings are read as the folders' owner, so a link that owner placed resolves with
        // only that owner's rights.
        const AsFilesOwner as_owner(owner);
        if (as_owner.failed || !may_access(settings, R_OK))
            return refuse(printed(gettext("The settings file %s cannot be read: set the receiver up in the window "
                                          "and copy its settings there, or name another with --settings"),
                                  settings.c_str()));
        settings_set_file_name(settings);
        // As the service does: what it learns (the delay measured here) goes
        // to its own folder when the settings are not its to change, and is
        // read from there first.
        if (!may_access(settings, W_OK))
            settings_set_state_file(service_folder + "/corvanta-state.ini");
        app_state_load_receiver_settings(app);
    }
    // Taken before the flag is cleared. look_at_receiver uses it to refuse a measurement against a
    // PC clock this program may have been steering.
    const bool fed_before = app.feed_time_server;
    app.feed_time_server = false;  // this process only looks at the receiver

    const std::string root = env_or("CORVANTA_SYSTEM_ROOT", "/");
    TimeServer server = find_time_server(root);
    // --chrony-config forces chrony. The detected unit name is kept only when chrony was found;
    // otherwise chrony.service is used.
    if (!request.chrony_config.empty())
        server = {TimeServerKind::chrony, request.chrony_config, server.kind == TimeServerKind::chrony
                                                                      ? server.service
                                                                      : std::string("chrony.service")};
    switch (server.kind) {
    case TimeServerKind::none:
        return refuse(gettext("No time server is installed: install chrony (apt install chrony) and run this again"));
    case TimeServerKind::timesyncd_only:
        return refuse(gettext("Only systemd-timesyncd keeps the time here, and it reads no reference clocks: install "
                              "chrony (apt install chrony) and run this again"));
    case TimeServerKind::ntpd: {
        // For ntpd only the figures are read, as the owner. No file is written and no service is
        // touched.
        const AsFilesOwner as_owner(owner);
        return configure_ntpd(server, feed_figures_from_settings());
    }
    case TimeServerKind::chrony: break;
    }

    if (!may_access(server.config, R_OK))
        return refuse(errno == EACCES && geteuid() != 0 ? not_allowed()
                                                        : printed(gettext("%s cannot be read: %s"),
                                                                  server.config.c_str(), g_strerror(errno)));
    const std::string config = read_text(server.config);
    std::string folder = chrony_drop_in_folder(config);
    if (folder.empty())
        return refuse(printed(gettext("%s reads no folder of drop-in files: add the line \"confdir "
                                      "/etc/chrony/conf.d\" to it and run this again"),
                              server.config.c_str()));
    // A detected config lives under root, so the folder it names is moved under root too: root
    // "/tmp/r" and "/etc/chrony/conf.d" give "/tmp/r/etc/chrony/conf.d". A config named on the
    // command line keeps its folder as written.
    if (request.chrony_config.empty())
        folder = (std::filesystem::path(root) / std::filesystem::path(folder).relative_path()).string();
    const std::string drop_in = folder + "/corvanta.conf";
    // Refuses when the main file already has a refclock SHM line for either unit, and quotes the
    // first such line.
    if (const auto lines = chrony_lines_for_units(config, app.feed_first_unit); !lines.empty())
        return refuse(printed(gettext("%s already reads unit %d or %d (\"%s\"): remove that line and run this again"),
                              server.config.c_str(), app.feed_first_unit.load(), app.feed_first_unit + 1,
                              lines.front().c_str()));

    // With --print the settings are only read. Nothing is written, no service is stopped and the
    // receiver is not asked.
    if (request.print) {
        const AsFilesOwner as_owner(owner);
        std::cout << printed(gettext("Lines for chrony, as %s (nothing was changed):"), drop_in.c_str()) << "\n\n"
                  << chrony_drop_in(feed_figures_from_settings());
        return 0;
    }
    // Root skips this check; any other user needs write access to the drop-in folder.
    if (geteuid() != 0 && !may_access(folder, W_OK))
        return refuse(not_allowed());

    if (request.remove) {
        // Removing a file that is not there counts as done.
        if (!may_access(drop_in, F_OK)) {
            std::cout << printed(gettext("Nothing to remove: %s does not exist"), drop_in.c_str()) << std::endl;
            return 0;
        }
        if (!is_ours(drop_in))
            return refuse(printed(gettext("%s was not written by Corvanta: left as it is"), drop_in.c_str()));
        if (std::remove(drop_in.c_str()) != 0)
            return refuse(printed(gettext("%s could not be removed"), drop_in.c_str()));
        // try-restart restarts the server only if it is running. The removal is reported even when
        // the restart fails, and the run then gives 1.
        const Ran restarted = systemctl({"try-restart", server.service});
        std::cout << printed(gettext("Removed %s"), drop_in.c_str()) << std::endl;
        if (!restarted.ok)
            return refuse(printed(gettext("%s could not be restarted: %s"), server.service.c_str(),
                                  restarted.out.c_str()));
        return 0;
    }
    // An existing file without the mark is never overwritten.
    if (may_access(drop_in, F_OK) && !is_ours(drop_in))
        return refuse(printed(gettext("%s was not written by Corvanta: left as it is"), drop_in.c_str()));

    // The port is the service's while it runs.
    const bool service_was_running = systemctl({"is-active", "--quiet", corvanta_unit}).ok;
    // The service is stopped only if it was running, so refuse_and_restore starts it again only in
    // that case.
    if (service_was_running)
        systemctl({"stop", corvanta_unit});
    // A refusal leaves the service as it found it.
    const auto refuse_and_restore = [&](const std::string& why) {
        if (service_was_running)
            systemctl({"start", corvanta_unit});
        return refuse(why);
    };
    FeedFigures figures;
    std::string refusal;
    {
        // The figures are read and the receiver looked at as the owner. The reader stops in the
        // same scope, so the port is free before the service restarts.
        const AsFilesOwner as_owner(owner);
        figures = feed_figures_from_settings();
        refusal = look_at_receiver(request, fed_before, figures);
        stop_thread_com_read();
    }
    if (!refusal.empty())
        return refuse_and_restore(refusal);

    if (file_replace_contents(drop_in, chrony_drop_in(figures)) != 0)
        return refuse_and_restore(printed(gettext("%s could not be written"), drop_in.c_str()));
    // Mode 0644 makes the drop-in readable by all, whatever the umask gave it.
    chmod(drop_in.c_str(), 0644);
    std::cout << printed(gettext("Wrote %s"), drop_in.c_str()) << std::endl;
    // The service reads the feed from its settings themselves as it starts:
    // root's file (a conffile that feeds as shipped) is root's to write, and
    // keeps its content when it feeds already.
    const bool settings_are_root_s = settings_file_name() != settings;
    int written = 0;
    // When the settings module's file name differs from the chosen path, the key is written
    // straight into that path as the current user. Otherwise it goes through the settings module
    // as the owner.
    if (settings_are_root_s) {
        written = settings_write(settings, "feed_time_server", "TRUE");
    } else {
        const AsFilesOwner as_owner(owner);
        written = settings_set_bool("feed_time_server", true);
    }
    if (written < 0)
        return refuse_and_restore(printed(gettext("%s could not be written"), settings.c_str()));
    // The service first: its segments exist once it is ready, and the
    // server started after it attaches them.
    for (const auto& step : {std::vector<std::string>{"enable", corvanta_unit},
                             std::vector<std::string>{"restart", corvanta_unit},
                             std::vector<std::string>{"restart", server.service}}) {
        // A failed step ends the run with refuse and names the step. The drop-in and the settings
        // written above stay as they are.
        const Ran done = systemctl(step);
        if (!done.ok)
            return refuse(printed(gettext("systemctl %s %s did not work: %s"), step[0].c_str(), step[1].c_str(),
                                  done.out.c_str()));
    }
    std::cout << printed(gettext("The feed is on in %s; %s is enabled and started, %s restarted"), settings.c_str(),
                         corvanta_unit, server.service.c_str())
              << std::endl;
    // Waits for PPS when the pulse is usable, else GPS. When the unit is not selected the run
    // gives 1 with chrony's account of why.
    const Selection selection = wait_for_selection(request, figures.pps_usable);
    if (!selection.selected)
        return refuse(selection.said);
    std::cout << selection.said << std::endl;
    return 0;
}
