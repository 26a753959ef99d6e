// time_server_setup: telling the machine's time server about the units
// Corvanta feeds, from what it has measured of the receiver; and reading
// the server's own client's answers. Text in, text out: the commands are
// run by time_server_setup_run.
#pragma once

#include "clock/precision.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TimeServerKind { none, chrony, ntpd, timesyncd_only };

// Where a Debian-like system keeps the servers; each is looked for under a
// root folder ("/" on the machine, a folder of its own in a test).
struct TimeServerPlaces {
    std::vector<std::string> chrony_configs{"etc/chrony/chrony.conf", "etc/chrony.conf"};
    std::vector<std::string> ntp_configs{"etc/ntpsec/ntp.conf", "etc/ntp.conf"};
    std::vector<std::string> timesyncd_programs{"lib/systemd/systemd-timesyncd",
                                                "usr/lib/systemd/systemd-timesyncd"};
    std::vector<std::string> unit_folders{"etc/systemd/system", "lib/systemd/system", "usr/lib/systemd/system"};
};

struct TimeServer {
    TimeServerKind kind = TimeServerKind::none;
    std::string config;   // its main file, root included
    std::string service;  // its systemd unit
};

// chrony first (the one that takes these units best), then ntpd or NTPsec,
// then systemd-timesyncd, which reads no reference clocks.
TimeServer find_time_server(const std::string& root, const TimeServerPlaces& places = {});

// The folder whose *.conf files chrony's main file reads (confdir, or an
// include of *.conf); empty when it reads none.
std::string chrony_drop_in_folder(std::string_view config);

// Lines of chrony's main file that already name one of the two units.
std::vector<std::string> chrony_lines_for_units(std::string_view config, int first_unit);

// What the lines are drawn from.
struct FeedFigures {
    int first_unit = 0;       // NMEA; 1PPS the next
    bool pps_usable = false;  // a good pulse on the chosen line
    std::string pps_line;     // "CTS" or "DSR"
    bool pps_leading = true;  // the on-time edge
    std::string receiver;     // "COM3 (/dev/ttyUSB0), 4800 baud"
    ReceiverDelay delay{DelaySource::none, 0, {}};
    std::string written_at;   // "2026-12-13 20:55 UTC"
};

// From the settings loaded into the program's state; the receiver not
// asked (1PPS as set, not as seen).
FeedFigures feed_figures_from_settings();

// The first line of every file Corvanta writes for a server: what is found
// there is Corvanta's to replace or remove.
inline constexpr std::string_view drop_in_mark = "# Written by corvanta --configure-time-server";

// The largest error of an NMEA sample once the delay is removed, in ms:
// the measurement's spread and a margin for the receiver's drift since.
double nmea_error_ms(const ReceiverDelay& delay);

std::string chrony_drop_in(const FeedFigures& figures);
std::string ntpd_lines(const FeedFigures& figures);

// One source of `chronyc -c sources` joined with its `-c sourcestats` line.
struct ChronySourceState {
    std::string name;
    char state = '?';  // '*' selected, '+' combined, '-', 'x', '~', '?'
    int reach = 0;     // the register, of the last eight polls
    double offset_s = 0;
    double jitter_s = 0;  // the standard deviation of its samples; 0 before it has any
};

std::vector<ChronySourceState> parse_chronyc_sources(std::string_view sources, std::string_view sourcestats);

// chrony's own word for a state, from the legend of `chronyc sources -v`
// ("may be in error" for 'x'); empty when the legend has none.
std::string chrony_state_words(std::string_view verbose_sources, char state);

// One peer of `ntpq -p`.
struct NtpPeer {
    char tally = ' ';  // '*' system peer, 'o' PPS peer, '+', '-', 'x', ...
    std::string remote;
    std::string refid;
    int reach = 0;
    double offset_ms = 0;
    double jitter_ms = 0;
};

std::vector<NtpPeer> parse_ntpq_peers(std::string_view text);

// "+3 µs", "-0.4 ms", "+1.20 s": an offset in the unit that reads best;
// "2 µs" without its sign.
std::string format_offset(double seconds, bool sign = true);
