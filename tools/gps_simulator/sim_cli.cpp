// sim_cli: option and command parsing over the shared table of settings.
#include "sim_cli.h"

#include "text_escape.h"

#include <charconv>

namespace {

// The whole text must parse as an int within 1..high; trailing characters, overflow or a value out
// of range fail and leave out untouched. Example: "9600" passes, while "9600x" and "0" fail.
bool parse_positive(std::string_view text, int high, int& out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > high)
        return false;
    out = value;
    return true;
}

// A trailing CR is stripped along with spaces and tabs, so lines ending in CR LF parse the same as
// lines ending in LF.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// These simulator options take a value and are handled here, never through the settings table.
bool is_own_option(std::string_view name)
{
    return name == "baud" || name == "link" || name == "lines" || name == "log" || name == "seconds";
}

// Setting flags that make sense at start; the others (rmc, resume, ...) are
// the defaults.
bool is_option_flag(std::string_view name) { return name == "no-rmc" || name == "silence" || name == "pps-flap"; }

// Flags of the simulator's own, not settings.
bool is_own_flag(std::string_view name) { return name == "absent"; }

// Exactly one branch runs. baud and seconds are range-checked, and link, lines and log reject an
// empty value. The result is whether error is still empty, so error must be empty on entry.
bool apply_own_option(std::string_view name, std::string_view value, SimOptions& options, std::string& error)
{
    if (name == "baud" && !parse_positive(value, 4'000'000, options.baud))
        error = "--baud: expected bits per second 1..4000000";
    else if (name == "seconds" && !parse_positive(value, 1'000'000'000, options.seconds))
        error = "--seconds: expected a whole number of seconds, at least 1";
    else if (value.empty() && name != "baud" && name != "seconds")
        error = "--" + std::string(name) + ": expected a path";
    else if (name == "link")
        options.link_path = value;
    else if (name == "lines")
        options.lines_path = value;
    else if (name == "log")
        options.log_path = value;
    return error.empty();
}

}  // namespace

bool parse_command_line(int argc, const char* const argv[], SimOptions& options, std::string& error)
{
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        // Any argument not starting with "--" is rejected, including single-dash forms other than
        // -h.
        if (arg.substr(0, 2) != "--") {
            error = "unexpected argument '" + std::string(arg) + "'";
            return false;
        }
        arg.remove_prefix(2);
        // Accepts both "--baud=9600" and "--baud 9600". "--link=" counts as having a value that is
        // empty, which apply_own_option then rejects as a missing path.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        bool has_value = equals != std::string_view::npos;
        std::string_view value = has_value ? arg.substr(equals + 1) : std::string_view{};
        const bool takes_value = is_own_option(name) || setting_takes_value(name);
        // The next argument is taken as the value whatever it looks like. Example: "--link --log"
        // makes "--log" the link path.
        if (takes_value && !has_value) {
            if (i + 1 >= argc) {
                error = "--" + std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
            has_value = true;
        }
        if (is_own_option(name)) {
            if (!apply_own_option(name, value, options, error))
                return false;
            continue;
        }
        if (is_own_flag(name)) {
            if (has_value) {
                error = "--" + std::string(name) + " takes no value";
                return false;
            }
            // absent is the only simulator flag, so a match sets it directly.
            options.absent = true;
            continue;
        }
        // A name that takes no value must be one of the start-time setting flags. rmc, resume and
        // the like are refused here, even though the command path accepts them.
        if (!takes_value && !is_option_flag(name)) {
            error = "unknown option --" + std::string(name);
            return false;
        }
        // On bad_value, apply_setting's message starts with the bare name, so the dashes are
        // prefixed here.
        switch (apply_setting(name, has_value, value, options.settings, error)) {
        case SettingResult::applied:
            break;
        case SettingResult::bad_value:
            error = "--" + error;
            return false;
        case SettingResult::unexpected_value:
            error = "--" + std::string(name) + " takes no value";
            return false;
        // Both results are reported the same way, as an unknown option.
        case SettingResult::unknown_name:
        case SettingResult::missing_value:
            error = "unknown option --" + std::string(name);
            return false;
        }
    }
    // Checked only after every argument is read, so --absent and --link may come in either order.
    if (options.absent && options.link_path.empty()) {
        error = "--absent needs --link: the receiver appears there when plugged in";
        return false;
    }
    return true;
}

Command parse_command(std::string_view line, SimSettings& settings)
{
    Command command;
    // Splits at the first space only: word is what comes before it, and rest is everything after
    // it, untrimmed.
    const auto space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    // "raw" is matched before trimming, so it must be the very first word, followed by a space and
    // the text.
    if (word == "raw") {
        // The text after "raw " is taken as given: spaces and all.
        if (rest.empty()) {
            command.kind = CommandKind::bad;
            command.error = "raw needs text to send";
        } else if (!decode_escapes(rest, command.bytes, command.error))
            command.kind = CommandKind::bad;
        else
            command.kind = CommandKind::raw;
        return command;
    }
    const std::string_view name = trim(word);
    const std::string_view value = trim(rest);
    // Blank lines and comment lines return kind none with no error, so they are ignored silently.
    if (name.empty() || name.front() == '#')
        return command;
    if (name == "plug") {
        command.kind = CommandKind::plug;
        // plug's argument is stored in bytes as the link path; an empty value means --link's path.
        command.bytes = value;
        return command;
    }
    // These three commands accept no argument; anything after the name makes the command bad.
    if (name == "unplug" || name == "quit" || name == "pull") {
        if (!value.empty()) {
            command.kind = CommandKind::bad;
            command.error = std::string(name) + " takes no value";
        } else
            command.kind = name == "quit"     ? CommandKind::quit
                           : name == "pull" ? CommandKind::pull
                                            : CommandKind::unplug;
        return command;
    }
    // has_value is judged on the trimmed value, so "quality" followed only by spaces counts as
    // having no value.
    switch (apply_setting(name, !value.empty(), value, settings, command.error)) {
    case SettingResult::applied:
        command.kind = CommandKind::setting;
        return command;
    // apply_setting has already written the message for a bad value, so it is kept as is.
    case SettingResult::bad_value:
        break;
    case SettingResult::unknown_name:
        command.error = "unknown command '" + std::string(name) + "' (see --help)";
        break;
    case SettingResult::missing_value:
        command.error = std::string(name) + " needs a value";
        break;
    case SettingResult::unexpected_value:
        command.error = std::string(name) + " takes no value";
        break;
    }
    // Every failing result, whatever its message, ends as a bad command.
    command.kind = CommandKind::bad;
    return command;
}

const char* sim_help_text()
{
    // The text is a static raw literal; nothing in the parsing reads it, so it must be kept in
    // step with the options and commands by hand.
    return R"(Usage: corvanta-gps-sim [OPTION]...
Plays a GPS receiver on a pseudo-terminal, at the timing of a real serial
line, for trying Corvanta without a receiver and for its tests. The machine
clock (CLOCK_REALTIME, UTC) is the truth: the sentences about each whole
second t start at t + latency, and 1PPS pulses start at t. The simulator only
reads the clock; it never sets it.

Once ready it prints one line, "pty <slave path>", on stdout. Open that path
in Corvanta (or any program) as the serial port; the simulator drains and
logs what the program sends.

Port and files:
  --baud N             serial speed in bits per second (default 4800); a byte
                       takes 10 bits (8N1) and leaves at its time on the line
  --link PATH          also make PATH a symlink to the slave (removed at exit)
  --lines FILE         publish the modem lines (1PPS) in FILE, for the
                       program's virtual clock library (env CORVANTA_SIM_LINES)
  --log FILE           write one line per event to FILE (see below)
  --seconds N          exit after N seconds (default: run until told to stop)
  --absent             start unplugged: the --link appears only at "plug"

Sentences (each of these is also a command, without the dashes):
  --order LIST         gga,rmc (default), rmc,gga, gga or rmc
  --no-rmc             send no RMC, so no date is known
  --decimals N         decimals of the time field, 0..3 (default 2: 123519.00)
  --quality N          GGA fix quality digit, 0 = no fix (then RMC status V)
                       (default 1)
  --satellites N       satellites in use, sent as two digits (default 08)
  --position P         ddmm.mmmm,N|S,dddmm.mmmm,E|W
                       (default 4807.0380,N,01131.0000,E)
  --altitude M         metres above sea level (default 545.4)
  --date DDMMYY        a fixed RMC date, such as 010106 for 1 January 2006;
                       auto (default) sends the real UTC date
  --talker LIST        talker of GGA and RMC, 1 to 3 letters or digits
                       (default GP; GN, GL, GA, GB, BD, GQ, GI are the
                       satellite systems'; II, WI, GPS, ... are not); several
                       with commas (GP,GN) send GGA and RMC once for each
  --talker-skew S      the talkers after the first name a time S seconds off
                       the first's, a receiver disagreeing with itself
                       (default 0)
  --extra BODY         one more sentence each second, such as GPGSV,1,1,00;
                       checksummed and sent after GGA and RMC; repeatable
  --latency MS         milliseconds from the top of the second to the first
                       byte, 0..5000 (default 100)
  --latency-jitter MS  each second's latency varies by up to +-MS, 0..500
  --busy PERCENT       GSV sentences of four systems after GGA and RMC fill
                       each second to PERCENT of the line, 0..99 (default 0):
                       a busy line with no pause between seconds
  --silence            start without sending sentences (pulses go on)
  --utc-offset S       the time and date sent are the machine clock's plus S
                       whole seconds, to play midnight or another day; the
                       pulses stay on the machine's seconds (default 0)

1PPS pulse:
  --pps LINE           cts, dsr, dcd or none (default none)
  --pps-width MS       pulse width, 1..999 ms (default 100)
  --pps-polarity P     high (default): asserted from t to t + width;
                       low: deasserted then, asserted otherwise
  --pps-drift MS       each pulse MS later in its second than the last, so
                       that it is not on the second (default 0)
  --pps-flap           two more line changes within each second (noise);
                       pps-steady ends them

Commands, one a line on stdin (end of input is ignored, so the simulator can
run in the background; SIGTERM and SIGINT end it cleanly):
  silence | resume     stop / restart sending sentences (pulses go on)
  no-rmc | rmc         stop / restart sending RMC
  quality N, satellites N, date DDMMYY|auto, latency MS, pps LINE,
  order LIST, decimals N, position P, altitude M, talker LIST, utc-offset S,
  talker-skew S, pps-width MS, latency-jitter MS, pps-drift MS, busy PERCENT, pps-flap,
  pps-steady,
  pps-polarity P       as the options above, from the next second on
  extra BODY           add an extra sentence; no-extra removes them all
  raw TEXT             send TEXT once, at line speed, with \r \n \t \0 \xHH \\
                       decoded (for noise, NULs, bad checksums, long lines)
  unplug               close the port as if the cable were pulled, then exit
  pull                 the same, but stay to be plugged in again (the --link
                       goes; sentences and pulses are lost meanwhile)
  plug [PATH]          plug in again: a new pseudo-terminal, never the name of
                       the last one, linked at PATH or --link's path; prints
                       "pty <slave path>" again
  quit                 exit

Log lines (times are machine CLOCK_REALTIME nanoseconds):
  start <ns> <slave path>
  cmd <ns> <command>           each command accepted from stdin
  cr <ns> <sentence>           right after the sentence's CR was written
  lost <ns> <sentence>         not sent whole: port closed or its buffer full
  raw <ns> <escaped text>      after the last byte of a raw command was written
  edge <cts|dsr|dcd> <0|1> <ns>  a 1PPS edge (1 = asserted)
  open <ns> / close <ns>       the program opened / closed the port
  rx <ns> <escaped text>       a line (or a pause-ended piece) the program sent
  pull <ns>, plug <ns> <slave path>
  unplug <ns>, exit <ns>

Exit status: 0 when told to stop (quit, unplug, --seconds, SIGTERM, SIGINT),
1 when the port or a file cannot be set up, 2 for a bad command line.
)";
}
