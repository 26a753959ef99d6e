// The time server's lines from the measured figures, where the server is
// found, and what its clients answer, from their own outputs.
#include "service/time_server_setup.h"
#include "service/time_server_setup_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Builds the figures every case starts from: unit 4 for the sentences, the pulse on DSR with its
// trailing edge on time, a fixed receiver line and a 112.4 ms delay. Only whether the pulse is
// usable, the spread of the delay samples and where the delay was measured vary.
FeedFigures figures(bool pps, double spread_ms, DelaySource source = DelaySource::pps)
{
    FeedFigures f;
    // The expected lines put the sentences on SHM 4 and the pulse on SHM 5, so the pulse's unit is
    // first_unit plus one.
    f.first_unit = 4;
    f.pps_usable = pps;
    f.pps_line = "DSR";
    // False here is what the expected comment calls "trailing edge on time".
    f.pps_leading = false;
    f.receiver = "COM3 (/dev/ttyUSB0), 9600 baud";
    // The last field is the spread in ms. The hand-typed case passes -1, and its expected comment
    // then says "spread not known".
    f.delay = ReceiverDelay{source, 112.4, {2026, 12, 13}, false, spread_ms};
    f.written_at = "2026-12-13 20:55 UTC";
    return f;
}

// The lines chrony reads: the sentences' unit never selected beside a
// usable pulse, its largest error drawn from the measured spread, the
// pulse's unit locked to it; said in the comment where each figure came from.
TEST(ChronyDropIn, LinesFromTheMeasuredFigures)
{
    // lines must equal the drop-in's non-comment lines exactly and in order. Each entry of said
    // only has to appear somewhere in the text, comment included.
    struct Case {
        const char* name;
        FeedFigures f;
        std::vector<std::string> lines;  // after the comment
        std::vector<std::string> said;   // in the comment
    };
    // The expected figures fit one pattern: the largest error is the spread plus 5 ms, precision
    // is half the spread in seconds, and delay is twice the largest error in seconds. So 3.0 ms
    // gives 8.0 ms, 0.0015 and 0.016, and 40.0 ms gives 45.0 ms, 0.02 and 0.09. A spread of 0
    // keeps precision at 0.0001 and delay at 0.01. Without a usable pulse the sentences' line
    // loses noselect and no SHM 5 line is written.
    for (const Case& c : {
             Case{"1PPS and a tight delay",
                  figures(true, 3.0),
                  {"refclock SHM 4 refid GPS poll 2 precision 0.0015 delay 0.016 noselect",
                   "refclock SHM 5 refid PPS poll 2 precision 1e-6 lock GPS prefer"},
                  {"COM3 (/dev/ttyUSB0), 9600 baud", "1PPS on DSR, trailing edge on time",
                   "Receiver delay 112.4 ms, measured against 1PPS on 2026-12-13, samples spread over 3.0 ms",
                   "largest error 8.0 ms"}},
             Case{"sentences alone, a wide spread",
                  figures(false, 40.0, DelaySource::synced_clock),
                  {"refclock SHM 4 refid GPS poll 2 precision 0.02 delay 0.09"},
                  {"1PPS not usable", "measured against the PC clock kept by network time", "largest error 45.0 ms"}},
             Case{"a spread that rounds to nothing keeps a floor",
                  figures(true, 0.0),
                  {"refclock SHM 4 refid GPS poll 2 precision 0.0001 delay 0.01 noselect",
                   "refclock SHM 5 refid PPS poll 2 precision 1e-6 lock GPS prefer"},
                  {}},
             Case{"typed by hand: no spread, tens of ms assumed",
                  figures(true, -1, DelaySource::by_hand),
                  {"refclock SHM 4 refid GPS poll 2 precision 0.01 delay 0.05 noselect",
                   "refclock SHM 5 refid PPS poll 2 precision 1e-6 lock GPS prefer"},
                  {"typed by hand", "spread not known"}},
         }) {
        // Labels every failure below with the case's name, since one loop runs all four cases.
        SCOPED_TRACE(c.name);
        const std::string text = chrony_drop_in(c.f);
        // rfind from position 0 can only match at the start, so this requires the text to begin
        // with drop_in_mark.
        EXPECT_EQ(text.rfind(drop_in_mark, 0), 0u) << text;
        std::vector<std::string> lines;
        std::istringstream in(text);
        // Blank lines and lines starting with '#' are the comment; every other line is a directive
        // and is kept in order.
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << text;
        for (const std::string& s : c.said)
            EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    }
}

// The server reads a decimal point, and its client prints one, whatever the
// locale the program runs in (the window sets the user's).
TEST(ChronyDropIn, FiguresWithAPointUnderAnyLocale)
{
    // Reference text, made under the locale the test starts in. Each locale below must reproduce
    // it byte for byte.
    const std::string in_c = chrony_drop_in(figures(true, 3.4));
    // One machine-readable chronyc sources line; its offset is the figure the locale must not
    // change.
    const char* sources = "#,*,PPS,0,2,377,1,-0.000002512,-0.000002512,0.000001000\n";
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8"}) {
        ScopedLocale locale(name);
        // ASSERT ends the whole test at the first locale that cannot be set, so no later locale is
        // tried.
        ASSERT_TRUE(locale.ok()) << name << " is not installed (tools/test generates it)";
        EXPECT_EQ(chrony_drop_in(figures(true, 3.4)), in_c) << name;
        // With empty stats text the source is still returned, built from its sources line alone.
        const std::vector<ChronySourceState> s = parse_chronyc_sources(sources, "");
        ASSERT_EQ(s.size(), 1u) << name;
        // Both locales write a comma as the decimal separator, so a locale-bound parse would stop
        // at the point and not give -2.512 µs.
        EXPECT_DOUBLE_EQ(s[0].offset_s, -0.000002512) << name;
    }
    // Checked once, on the reference text, that 3.4 is written with a point. The loop has already
    // required every locale to match it.
    EXPECT_NE(in_c.find("samples spread over 3.4 ms"), std::string::npos) << in_c;
}

// The shared-memory driver's addresses 127.127.28.N carry the unit N, so units 4 and 5 are the
// same ones the chrony lines use.
TEST(NtpdLines, TheSameFiguresForNtpd)
{
    const std::string with_pps = ntpd_lines(figures(true, 3.0));
    // One substring covers all four lines, so their order is fixed too: the sentences' server is
    // noselect and comes first with its fudge, then the pulse's server marked prefer.
    EXPECT_NE(with_pps.find("server 127.127.28.4 minpoll 4 maxpoll 4 noselect\nfudge  127.127.28.4 refid GPS\n"
                            "server 127.127.28.5 minpoll 4 maxpoll 4 prefer\nfudge  127.127.28.5 refid PPS\n"),
              std::string::npos)
        << with_pps;
    // Without a usable pulse the sentences' server becomes prefer, and unit 5 appears nowhere.
    const std::string alone = ntpd_lines(figures(false, 3.0));
    EXPECT_NE(alone.find("server 127.127.28.4 minpoll 4 maxpoll 4 prefer\n"), std::string::npos) << alone;
    EXPECT_EQ(alone.find("127.127.28.5"), std::string::npos) << alone;
}

// The folder chrony reads drop-ins from, and lines of its main file that
// would give a unit twice.
TEST(ChronyConfig, DropInFolderAndUnitsAlreadyNamed)
{
    // folder is what chrony_drop_in_folder must return; an empty folder means the config names
    // none.
    struct Case {
        const char* config;
        const char* folder;
    };
    // The cases in order: the first confdir is taken even though a sourcedir follows; of several
    // folders on one confdir line, only the first counts; an include with a wildcard gives the
    // pattern's folder; spaces around and between words are ignored; lines starting with #, !, ;
    // or % are comments; an include of one file and a sourcedir give nothing; empty text gives
    // nothing.
    for (const Case& c : {
             Case{"pool 2.debian.pool.ntp.org iburst\nconfdir /etc/chrony/conf.d\nsourcedir /run/chrony-dhcp\n",
                  "/etc/chrony/conf.d"},
             Case{"confdir /etc/chrony/conf.d /usr/share/chrony/conf.d\n", "/etc/chrony/conf.d"},
             Case{"include /etc/chrony.d/*.conf\n", "/etc/chrony.d"},
             Case{"  confdir   /srv/chrony  \n", "/srv/chrony"},
             Case{"# confdir /etc/chrony/conf.d\n! confdir /a\n; confdir /b\n% confdir /c\n", ""},
             Case{"include /etc/chrony/extra.conf\nsourcedir /etc/chrony/sources.d\n", ""},
             Case{"", ""},
         })
        EXPECT_EQ(chrony_drop_in_folder(c.config), c.folder) << c.config;

    // Unit 0, unit 1 with options after a colon, a commented line for unit 1, unit 10, and a PPS
    // refclock that uses no shared-memory unit.
    const std::string config = "refclock SHM 0 refid NMEA\n#refclock SHM 1\nrefclock SHM 1:perm=0600 refid PPS\n"
                               "refclock SHM 10 refid X\nrefclock PPS /dev/pps0\n";
    // The number is the first of two units, n and n+1. So 0 finds units 0 and 1 but skips the
    // commented line, 2 finds nothing, and 9 finds only unit 10. Unit 1 is therefore matched as a
    // whole number, not as the start of 10.
    EXPECT_EQ(chrony_lines_for_units(config, 0),
              (std::vector<std::string>{"refclock SHM 0 refid NMEA", "refclock SHM 1:perm=0600 refid PPS"}));
    EXPECT_TRUE(chrony_lines_for_units(config, 2).empty());
    EXPECT_EQ(chrony_lines_for_units(config, 9), (std::vector<std::string>{"refclock SHM 10 refid X"}));
}

// chrony first; ntpd or NTPsec; timesyncd alone; nothing. Each server's unit
// by the name the system gives it.
TEST(FindTimeServer, WhatIsInstalledUnderARoot)
{
    // files are created empty under a temporary root. config is relative to that root and empty
    // where none is expected; service is the unit name that must be reported.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        TimeServerKind kind;
        std::string config;
        std::string service;
    };
    // chrony wins even when ntp.conf is also present. Where no unit file was created, the chrony
    // case still expects chrony.service. timesyncd is recognised by its program alone and comes
    // with no config.
    for (const Case& c : {
             Case{"Debian's chrony", {"etc/chrony/chrony.conf", "lib/systemd/system/chrony.service"},
                  TimeServerKind::chrony, "etc/chrony/chrony.conf", "chrony.service"},
             Case{"Fedora's chrony", {"etc/chrony.conf", "usr/lib/systemd/system/chronyd.service"},
                  TimeServerKind::chrony, "etc/chrony.conf", "chronyd.service"},
             Case{"chrony beside ntpd", {"etc/ntp.conf", "etc/chrony/chrony.conf"}, TimeServerKind::chrony,
                  "etc/chrony/chrony.conf", "chrony.service"},
             Case{"NTPsec", {"etc/ntpsec/ntp.conf", "lib/systemd/system/ntpsec.service"}, TimeServerKind::ntpd,
                  "etc/ntpsec/ntp.conf", "ntpsec.service"},
             Case{"classic ntpd", {"etc/ntp.conf", "lib/systemd/system/ntp.service"}, TimeServerKind::ntpd,
                  "etc/ntp.conf", "ntp.service"},
             Case{"timesyncd only", {"lib/systemd/systemd-timesyncd"}, TimeServerKind::timesyncd_only, "",
                  "systemd-timesyncd.service"},
             Case{"nothing", {}, TimeServerKind::none, "", ""},
         }) {
        SCOPED_TRACE(c.name);
        // Searching under a fresh root keeps the machine's own installed servers out of the
        // result.
        TempDir root;
        for (const std::string& f : c.files) {
            // Parent folders first, then an empty file. With no content to read, the cases turn
            // only on which paths exist.
            std::filesystem::create_directories(std::filesystem::path(root.file(f)).parent_path());
            write_file(root.file(f), "");
        }
        const TimeServer found = find_time_server(root.path());
        EXPECT_EQ(found.kind, c.kind);
        // The found config is the full path under the root, not the relative path in the case.
        EXPECT_EQ(found.config, c.config.empty() ? "" : root.file(c.config));
        EXPECT_EQ(found.service, c.service);
    }
}

// chronyc 4.3's own answers: the sources with their stats joined by name.
TEST(ChronycAnswers, SourcesStatsAndTheLegendsWords)
{
    // The sixth field is the reach register in octal, and it comes back as the count of bits set:
    // 377 gives 8, 17 gives 4 and 0 gives 0. The closing error line from chronyc is not a source
    // and is dropped, which leaves 4 sources.
    const char* sources = "#,x,GPS,0,2,377,2,0.151203012,0.151203012,0.002500100\n"
                          "#,*,PPS,0,2,377,1,-0.000002512,-0.000002512,0.000001000\n"
                          "^,+,192.0.2.1,2,6,17,35,0.000412000,0.000398000,0.012000000\n"
                          "#,?,NMEA,0,4,0,-,0.000000000,0.000000000,0.000000000\n"
                          "506 Cannot talk to daemon\n";
    // Stats are joined to sources by name, and jitter comes from the last field: 0.001984000 for
    // GPS and 0.000002048 for PPS. Sources with no stats line keep a jitter of 0.
    const char* stats = "GPS,16,9,60.123,-12.345,250.000,0.151,0.001984000\n"
                        "PPS,16,8,60.010,0.001,0.100,-0.000002,0.000002048\n";
    const std::vector<ChronySourceState> s = parse_chronyc_sources(sources, stats);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].name, "GPS");
    EXPECT_EQ(s[0].state, 'x');
    EXPECT_EQ(s[0].reach, 8);
    EXPECT_DOUBLE_EQ(s[0].offset_s, 0.151203012);
    EXPECT_DOUBLE_EQ(s[0].jitter_s, 0.001984);
    EXPECT_EQ(s[1].state, '*');
    EXPECT_DOUBLE_EQ(s[1].jitter_s, 0.000002048);
    EXPECT_EQ(s[2].reach, 4);  // octal 17
    EXPECT_EQ(s[3].reach, 0);
    EXPECT_EQ(s[3].jitter_s, 0);
    // Small offsets are rounded to whole µs with a sign, so -2.512 µs gives -3 µs. 0.1512 s gives
    // +151.2 ms with one decimal. The false argument drops the sign, so 2.048 µs gives 2 µs. -1.5
    // s is printed in seconds with two decimals.
    EXPECT_EQ(format_offset(s[1].offset_s), "-3 µs");
    EXPECT_EQ(format_offset(s[0].offset_s), "+151.2 ms");
    EXPECT_EQ(format_offset(s[1].jitter_s, false), "2 µs");
    EXPECT_EQ(format_offset(-1.5), "-1.50 s");

    // The legend chronyc prints above its table. A state's words are read from it, from after its
    // '=' up to the comma or full stop that ends them; a state not in the legend gives an empty
    // string.
    const char* legend = "  .-- Source mode  '^' = server, '=' = peer, '#' = local clock.\n"
                         " / .- Source state '*' = current best, '+' = combined, '-' = not combined,\n"
                         "| /             'x' = may be in error, '~' = too variable, '?' = unusable.\n"
                         "||                                                 .- xxxx [ yyyy ] +/- zzzz\n";
    EXPECT_EQ(chrony_state_words(legend, 'x'), "may be in error");
    EXPECT_EQ(chrony_state_words(legend, '?'), "unusable");
    EXPECT_EQ(chrony_state_words(legend, '*'), "current best");
    EXPECT_EQ(chrony_state_words(legend, 'W'), "");
}

// ntpq -p of ntpd 4.2.8 and NTPsec: the tally in the first column, a long
// remote name on a line of its own.
TEST(NtpqAnswers, PeersWithTheirTally)
{
    // The header and rule lines are skipped. The first column is the tally, read even when it is a
    // space. The IPv6 peer's name fills its whole line, so its refid, reach, offset and jitter
    // come from the next line, joined to it. Reach counts the bits set in the octal register (377
    // gives 8, 17 gives 4), and offset and jitter stay in ms as printed.
    const char* text = "     remote           refid      st t when poll reach   delay   offset  jitter\n"
                       "==============================================================================\n"
                       "xSHM(0)          .GPS.            0 l    3   16  377    0.000  +45.123   3.211\n"
                       "oSHM(1)          .PPS.            0 l    2   16  377    0.000   -0.004   0.002\n"
                       "+2001:db8:1234:5678::1\n"
                       "                 .GPS.            1 u   33   64   17    0.412   +0.103   0.051\n"
                       " SHM(2)          .SHM.            0 l    -   16    0    0.000   +0.000   0.000\n";
    const std::vector<NtpPeer> p = parse_ntpq_peers(text);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].tally, 'x');
    EXPECT_EQ(p[0].remote, "SHM(0)");
    EXPECT_EQ(p[0].refid, ".GPS.");
    EXPECT_EQ(p[0].reach, 8);
    EXPECT_DOUBLE_EQ(p[0].offset_ms, 45.123);
    EXPECT_DOUBLE_EQ(p[0].jitter_ms, 3.211);
    EXPECT_EQ(p[1].tally, 'o');
    EXPECT_DOUBLE_EQ(p[1].offset_ms, -0.004);
    EXPECT_EQ(p[2].tally, '+');
    EXPECT_EQ(p[2].remote, "2001:db8:1234:5678::1");
    EXPECT_EQ(p[2].refid, ".GPS.");
    EXPECT_EQ(p[2].reach, 4);
    EXPECT_EQ(p[3].tally, ' ');
    EXPECT_EQ(p[3].reach, 0);
    // An error message from ntpq in place of the table gives no peers.
    EXPECT_TRUE(parse_ntpq_peers("ntpq: read: Connection refused\n").empty());
}

TEST(ConfigureRequest, OptionsAndTheirMistakes)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // Each case lists the arguments after the program name and whether they must parse without
    // error. --print may go with --measure-delay but not with --remove, --remove may take
    // --settings with a file, and --chrony-config alone and --headless are errors here.
    for (const Case& c : {Case{{"--configure-time-server"}, true},
                          Case{{"--configure-time-server", "--print", "--measure-delay"}, true},
                          Case{{"--configure-time-server", "--remove", "--settings", "a.ini"}, true},
                          Case{{"--configure-time-server", "--print", "--remove"}, false},
                          Case{{"--configure-time-server", "--chrony-config"}, false},
                          Case{{"--configure-time-server", "--headless"}, false}}) {
        // argv[0] as main would receive it, so the parser sees a program name first.
        std::vector<std::string> args = {"corvanta"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // data() gives the non-const char* that argv needs. The pointers stay valid because args
        // outlives the parse.
        for (std::string& a : args)
            argv.push_back(a.data());
        const ConfigureRequest r = parse_configure_request(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(r.error.empty(), c.ok) << args.back() << ": " << r.error;
        // Only the --remove --settings case has four arguments and succeeds. Its relative a.ini
        // must come back as an absolute path.
        if (c.args.size() == 4 && c.ok) {
            EXPECT_TRUE(r.remove);
            EXPECT_TRUE(std::filesystem::path(r.settings).is_absolute()) << r.settings;
        }
    }
}

}  // namespace
