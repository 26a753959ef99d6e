// time_server_setup: finding the server, the lines it is given, and what its
// client says.
#include "service/time_server_setup.h"

#include "service/time_server_setup_run.h"

#include "clock/precision_state.h"
#include "core/app_state.h"
#include "core/printed.h"
#include "gps/serial_port.h"

#include <libintl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Any error, such as a folder that cannot be searched, counts as not there instead of throwing.
bool exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The path is given without a leading slash, because a rooted right side would replace root in the
// join. Example: "/tmp/r" and "etc/chrony.conf" give "/tmp/r/etc/chrony.conf".
std::string under(const std::string& root, const std::string& path)
{
    return (std::filesystem::path(root) / path).string();
}

// Splits on any whitespace, so an empty or blank line gives no words.
std::vector<std::string> words(std::string_view line)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// chrony takes '!', ';', '#' and '%' as the start of a comment line.
std::vector<std::string> chrony_directive(std::string_view line)
{
    std::vector<std::string> w = words(line);
    // words() never yields an empty word, so front().front() always has a character. A comment
    // line comes back with no words, and every caller then ignores it.
    if (!w.empty() && std::string_view("!;#%").find(w.front().front()) != std::string_view::npos)
        w.clear();
    return w;
}

template <typename Each>
void for_each_line(std::string_view text, Each each)
{
    // Each line is handed over without its '\n'. Text ending in '\n' gives no empty last line,
    // while "a\n\nb" gives "a", "" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// Keeps empty fields and drops every '\r': "a,,b\r" gives "a", "" and "b", and an empty line gives
// one empty field.
std::vector<std::string> split_commas(std::string_view line)
{
    std::vector<std::string> out;
    std::string field;
    for (const char c : line) {
        if (c == ',') {
            out.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    out.push_back(field);
    return out;
}

// The clients print a decimal point whatever this program's locale.
std::optional<double> number(const std::string& text)
{
    char* end = nullptr;
    const double value = g_ascii_strtod(text.c_str(), &end);
    // The whole text must be the number. "1.5ms", an empty text, infinity or NaN all give nothing.
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Counts the set bits among the low eight bits of an octal reach register. "377" is 255 and gives
// 8; "17" is 15 and gives 4. Text that is not wholly octal digits gives 0.
int reach_bits(const std::string& octal)
{
    char* end = nullptr;
    const long value = std::strtol(octal.c_str(), &end, 8);
    if (octal.empty() || *end != '\0' || value < 0)
        return 0;
    int bits = 0;
    for (int b = 0; b < 8; ++b)
        bits += static_cast<int>((value >> b) & 1);
    return bits;
}

// A figure for the server's file, with a decimal point in any locale.
std::string c_number(const char* format, double value)
{
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_formatd fills the stack buffer and returns it, and the string copies it on return.
    return g_ascii_formatd(text, sizeof text, format, value);
}

// As short as it stays exact.
std::string seconds_text(double seconds)
{
    // Keeps two significant digits: 0.025 stays "0.025" and 0.01 gives "0.01".
    return c_number("%.2g", seconds);
}

const char* delay_source_words(DelaySource source)
{
    switch (source) {
    case DelaySource::pps: return "measured against 1PPS";
    case DelaySource::synced_clock: return "measured against the PC clock kept by network time";
    case DelaySource::by_hand: return "typed by hand";
    case DelaySource::none: break;
    }
    return "not known";
}

std::string comment_lines(const FeedFigures& f)
{
    // The first line starts with drop_in_mark, which is_ours looks for before it replaces or
    // removes a file.
    std::string out = std::string(drop_in_mark) + " on " + f.written_at +
                      ";\n# corvanta --configure-time-server --remove removes it. Written again, not edited.\n";
    out += "# Receiver: " + f.receiver + "; 1PPS " +
           (f.pps_usable ? "on " + f.pps_line + ", " + (f.pps_leading ? "leading" : "trailing") + " edge on time"
                         : std::string("not usable: the sentences alone")) +
           ".\n";
    // With no delay known, the comment stops after the receiver line.
    if (f.delay.source == DelaySource::none) {
        out += "# Receiver delay not known: the sentences are taken as they arrive.\n";
        return out;
    }
    const CivilDate& d = f.delay.date;
    // Month and day get a leading zero, so month 3 and day 7 read "-03-07".
    out += "# Receiver delay " + c_number("%.1f", f.delay.ms) + " ms, " + delay_source_words(f.delay.source) + " on " +
           std::to_string(d.year) + "-" + (d.month < 10 ? "0" : "") + std::to_string(d.month) + "-" +
           (d.day < 10 ? "0" : "") + std::to_string(d.day);
    // A negative spread marks the spread as not known.
    out += f.delay.spread_ms >= 0 ? ", samples spread over " + c_number("%.1f", f.delay.spread_ms) + " ms"
                                  : std::string(", spread not known");
    out += ";\n# its samples have it removed: largest error " + c_number("%.1f", nmea_error_ms(f.delay)) + " ms.\n";
    return out;
}

}  // namespace

TimeServer find_time_server(const std::string& root, const TimeServerPlaces& places)
{
    const auto first = [&](const std::vector<std::string>& paths) -> std::string {
        for (const std::string& p : paths)
            if (exists(under(root, p)))
                return under(root, p);
        return {};
    };
    // Debian names it chrony, Fedora chronyd; the first unit found, else the
    // first name.
    const auto unit = [&](std::initializer_list<const char*> names) -> std::string {
        for (const char* name : names)
            for (const std::string& folder : places.unit_folders)
                if (exists(under(root, folder + "/" + name)))
                    return name;
        // When no unit file is found in any unit folder, the first name is still returned, so
        // service is never empty for chrony or ntpd.
        return *names.begin();
    };
    if (std::string config = first(places.chrony_configs); !config.empty())
        return {TimeServerKind::chrony, config, unit({"chrony.service", "chronyd.service"})};
    if (std::string config = first(places.ntp_configs); !config.empty())
        return {TimeServerKind::ntpd, config, unit({"ntpsec.service", "ntp.service", "ntpd.service"})};
    if (!first(places.timesyncd_programs).empty())
        return {TimeServerKind::timesyncd_only, {}, "systemd-timesyncd.service"};
    return {};
}

std::string chrony_drop_in_folder(std::string_view config)
{
    std::string folder;
    for_each_line(config, [&](std::string_view line) {
        const std::vector<std::string> w = chrony_directive(line);
        if (!folder.empty() || w.size() < 2)
            return;
        if (w[0] == "confdir") {
            folder = w[1];
        } else if (w[0] == "include") {
            // Only a pattern that takes any *.conf file of its folder.
            const std::filesystem::path pattern(w[1]);
            if (pattern.filename() == "*.conf")
                folder = pattern.parent_path().string();
        }
    });
    return folder;
}

std::vector<std::string> chrony_lines_for_units(std::string_view config, int first_unit)
{
    std::vector<std::string> found;
    for_each_line(config, [&](std::string_view line) {
        const std::vector<std::string> w = chrony_directive(line);
        // Only uncommented "refclock SHM" lines that have a unit field are looked at. Other
        // reference clocks pass.
        if (w.size() >= 3 && w[0] == "refclock" && w[1] == "SHM") {
            // "SHM 0" or "SHM 0:perm=0600".
            const int unit = std::atoi(w[2].c_str());
            // The unit field must start with a digit, and atoi then reads the leading number, so
            // "1:perm=0600" counts as unit 1. With first_unit 0, units 0 and 1 match.
            if (w[2].find_first_not_of("0123456789") != 0 && (unit == first_unit || unit == first_unit + 1))
                found.emplace_back(line);
        }
    });
    return found;
}

double nmea_error_ms(const ReceiverDelay& delay)
{
    // A delay typed by hand is trusted to a few tens of milliseconds.
    const double spread = delay.spread_ms >= 0 ? delay.spread_ms : 20.0;
    return spread + 5.0;
}

std::string chrony_drop_in(const FeedFigures& f)
{
    const double error_s = nmea_error_ms(f.delay) / 1000.0;
    // Precision is half the spread in seconds, at least 0.1 ms. With no spread known, 20 ms gives
    // "precision 0.01", and the 25 ms error gives "delay 0.05".
    const double precision_s = std::max(f.delay.spread_ms >= 0 ? f.delay.spread_ms : 20.0, 0.2) / 2000.0;
    std::string out = comment_lines(f);
    // The server counts half the delay into a source's largest error: the
    // NMEA source is not called a falseticker for its ordinary scatter.
    out += "refclock SHM " + std::to_string(f.first_unit) + " refid GPS poll 2 precision " +
           seconds_text(precision_s) + " delay " + seconds_text(2 * error_s) + (f.pps_usable ? " noselect" : "") +
           "\n";
    // With a good pulse the NMEA source is noselect and only numbers the seconds for PPS, which
    // locks to it and is preferred.
    if (f.pps_usable)
        out += "refclock SHM " + std::to_string(f.first_unit + 1) +
               " refid PPS poll 2 precision 1e-6 lock GPS prefer\n";
    return out;
}

std::string ntpd_lines(const FeedFigures& f)
{
    // 127.127.28.u is ntpd's address for shared-memory unit u, so these name the same two units
    // the chrony lines use.
    const std::string nmea = "127.127.28." + std::to_string(f.first_unit);
    const std::string pps = "127.127.28." + std::to_string(f.first_unit + 1);
    std::string out = comment_lines(f);
    // Both sources poll every 16 s. As with chrony, the NMEA source is noselect when PPS is there
    // and preferred when it is not.
    out += "server " + nmea + " minpoll 4 maxpoll 4" + (f.pps_usable ? " noselect" : " prefer") + "\n";
    out += "fudge  " + nmea + " refid GPS\n";
    if (f.pps_usable) {
        out += "server " + pps + " minpoll 4 maxpoll 4 prefer\n";
        out += "fudge  " + pps + " refid PPS\n";
    }
    return out;
}

std::vector<ChronySourceState> parse_chronyc_sources(std::string_view sources, std::string_view sourcestats)
{
    std::vector<ChronySourceState> out;
    // mode,state,name,stratum,poll,reach,last rx,offset,measured offset,error
    for_each_line(sources, [&](std::string_view line) {
        const std::vector<std::string> f = split_commas(line);
        // Skips lines of another shape, such as a state field longer than one character, and rows
        // whose measured offset (field 8) is not a number.
        if (f.size() < 10 || f[1].size() != 1)
            return;
        const auto offset = number(f[8]);
        if (!offset)
            return;
        ChronySourceState s;
        s.name = f[2];
        s.state = f[1][0];
        s.reach = reach_bits(f[5]);
        s.offset_s = *offset;
        out.push_back(s);
    });
    // name,samples,runs,span,frequency,skew,offset,standard deviation
    for_each_line(sourcestats, [&](std::string_view line) {
        const std::vector<std::string> f = split_commas(line);
        if (f.size() < 8)
            return;
        // Sources are joined by name. A source with no sourcestats row keeps jitter 0, a deviation
        // that is not a number gives 0, and every source of that name gets the value.
        for (ChronySourceState& s : out)
            if (s.name == f[0])
                s.jitter_s = number(f[7]).value_or(0);
    });
    return out;
}

std::string chrony_state_words(std::string_view verbose_sources, char state)
{
    // "'x' = may be in error, '~' = too variable, '?' = unusable."
    const std::string quoted = std::string("'") + state + "' = ";
    std::string found;
    for_each_line(verbose_sources, [&](std::string_view line) {
        const std::size_t at = line.find(quoted);
        // Takes the first line that holds the quoted state. It cuts at the next comma, full stop
        // or quote and trims trailing spaces, so "'x' = may be in error, '~' = ..." gives "may be
        // in error".
        if (!found.empty() || at == std::string_view::npos)
            return;
        std::string_view rest = line.substr(at + quoted.size());
        rest = rest.substr(0, rest.find_first_of(",.'"));
        while (!rest.empty() && rest.back() == ' ')
            rest.remove_suffix(1);
        found = rest;
    });
    return found;
}

std::vector<NtpPeer> parse_ntpq_peers(std::string_view text)
{
    std::vector<NtpPeer> out;
    bool past_rule = false;
    std::string wrapped;  // a remote too long for its column: the rest follows on the next line
    char wrapped_tally = ' ';
    // remote refid st t when poll reach delay offset jitter, the tally in
    // the first column, after the "=====" rule.
    for_each_line(text, [&](std::string_view line) {
        // Every line up to and including the "=====" rule is skipped, so text without a rule gives
        // no peers.
        if (!past_rule) {
            past_rule = line.rfind("=====", 0) == 0;
            return;
        }
        if (line.size() < 2)
            return;
        std::vector<std::string> w = words(line.substr(1));
        char tally = line[0];
        // A line holding only the remote is kept, with its tally, for the next line. A next line
        // of nine words gets it put back in front; any other line drops it.
        if (w.size() == 1) {
            wrapped = w[0];
            wrapped_tally = tally;
            return;
        }
        if (w.size() == 9 && !wrapped.empty()) {
            w.insert(w.begin(), wrapped);
            tally = wrapped_tally;
        }
        wrapped.clear();
        // Fewer than ten columns, or an offset or jitter that is not a number, drops the line.
        // Reach (column 6) is read as octal.
        if (w.size() < 10)
            return;
        const auto offset = number(w[8]);
        const auto jitter = number(w[9]);
        if (!offset || !jitter)
            return;
        NtpPeer p;
        p.tally = tally;
        p.remote = w[0];
        p.refid = w[1];
        p.reach = reach_bits(w[6]);
        p.offset_ms = *offset;
        p.jitter_ms = *jitter;
        out.push_back(p);
    });
    return out;
}

std::string format_offset(double seconds, bool sign)
{
    // Picks the unit by size: 0.0004 s gives "+400 µs", 0.0123 s gives "+12.3 ms" and 1.2 s gives
    // "+1.20 s". Without the sign flag, a negative value still shows its minus.
    const double size = std::fabs(seconds);
    if (size < 1e-3)
        return printed(sign ? "%+.0f µs" : "%.0f µs", seconds * 1e6);
    if (size < 1.0)
        return printed(sign ? "%+.1f ms" : "%.1f ms", seconds * 1e3);
    return printed(sign ? "%+.2f s" : "%.2f s", seconds);
}

FeedFigures feed_figures_from_settings()
{
    const AppState& app = app_state();
    FeedFigures f;
    f.first_unit = app.feed_first_unit;
    f.pps_usable = app.use_pps;
    // Any setting other than CTS names DSR, and any edge other than trailing counts as leading.
    f.pps_line = app.use_cts ? "CTS" : "DSR";
    f.pps_leading = app.pps_edge != static_cast<int>(PpsEdgeChoice::trailing);
    const std::string device = com_port_device(app.com_port);
    f.receiver = printed("COM%d%s%s%s, %d baud", app.com_port.load(), device.empty() ? "" : " (", device.c_str(),
                         device.empty() ? "" : ")", app.baudrate.load());
    // The delay of the port's device, as the service will find it.
    precision_port_opened(device);
    f.delay = receiver_delay_current();
    GDateTime* now = g_date_time_new_now_utc();
    // The time the lines are made, in UTC, for the first comment line.
    gchar* when = g_date_time_format(now, "%Y-%m-%d %H:%M UTC");
    f.written_at = when;
    g_free(when);
    g_date_time_unref(now);
    return f;
}

ConfigureRequest parse_configure_request(int argc, char** argv)
{
    ConfigureRequest request;
    const auto absolute = [](const char* path) {
        std::error_code ignored;
        return std::filesystem::absolute(path, ignored).string();
    };
    // Stops at the first error. value() moves i past the option's value, so "--settings a.ini
    // --print" takes a.ini and then reads --print. A value-taking option at the end of the line
    // sets the error instead.
    for (int i = 1; i < argc && request.error.empty(); ++i) {
        const std::string argument = argv[i];
        const auto value = [&](const char* option) -> const char* {
            if (i + 1 < argc)
                return argv[++i];
            request.error = printed(gettext("%s needs a value\n"), option);
            return nullptr;
        };
        // The command's own option may appear anywhere and is skipped.
        if (argument == "--configure-time-server")
            continue;
        if (argument == "--print")
            request.print = true;
        else if (argument == "--remove")
            request.remove = true;
        else if (argument == "--measure-delay")
            request.measure = true;
        else if (argument == "--settings") {
            if (const char* v = value("--settings"))
                request.settings = absolute(v);
        } else if (argument == "--chrony-config") {
            if (const char* v = value("--chrony-config"))
                request.chrony_config = absolute(v);
        } else if (argument == "--chronyc-socket") {
            if (const char* v = value("--chronyc-socket"))
                request.chronyc_socket = absolute(v);
        } else
            request.error = printed(gettext("%s: unknown option\n"), argument.c_str());
    }
    // This is checked only when nothing else was wrong, so the first error found stays the one
    // reported.
    if (request.error.empty() && request.print && request.remove)
        request.error = std::string(gettext("--print and --remove do not go together")) + "\n";
    return request;
}
