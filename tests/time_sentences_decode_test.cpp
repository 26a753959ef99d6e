// The sentences beyond GGA and RMC: ZDA's date, GNS's fix, RMC's fix for
// receivers without GGA, and the sky from GSV and GSA, on hand-made lines
// and on real receivers' captures.
#include "core/build_date.h"
#include "gps/nmea.h"
#include "gps/sky_view.h"
#include "gps/talker_choice.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int parse(const std::string& body, GpsFix& fix, FixFrom from = FixFrom::gga)
{
    // The body goes through nmea_line before parsing. The result is nmea_parse_sentence's PARSE_
    // code, with from choosing which sentence may set the fix.
    const std::string s = nmea_line(body);
    return nmea_parse_sentence(s.c_str(), s.size(), fix, from);
}

fs::path captures_folder()
{
    // CORVANTA_NMEA_CAPTURES, when set, replaces the folder beside the source tree.
    if (const char* env = std::getenv("CORVANTA_NMEA_CAPTURES"))
        return env;
    return fs::path(CORVANTA_SOURCE_DIR) / ".." / "shared" / "nmea-captures";
}

// The lines of a capture that start with prefix (its $ and talker), as sent.
std::vector<std::string> capture_lines(const std::string& file, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::string text = read_file((captures_folder() / file).string());
    std::size_t start = 0;
    // The text is split on '\n', and a trailing '\r' is dropped and then put back, so lines with
    // CRLF or LF endings both end in a lone '\r'. A last line with no newline runs to the end of
    // the text, and the prefix "$" keeps every sentence.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line + "\r");
        start = end + 1;
    }
    return lines;
}

struct FixCase {
    const char* what;
    // Only the last body's return value is compared, but every body writes into the same fix.
    std::vector<std::string> bodies;  // in order into one record
    FixFrom from;
    int result;                       // of the last
    int quality;
    int satellites;
    int year, month, day;             // 0: no date
};

void PrintTo(const FixCase& c, std::ostream* os)
{
    *os << c.what;
}

class TimeSentences : public ::testing::TestWithParam<FixCase> {};

TEST_P(TimeSentences, GiveTheFixAndDateTheirRulesSay)
{
    const FixCase& c = GetParam();
    GpsFix fix{};
    int result = 0;
    for (const std::string& body : c.bodies)
        result = parse(body, fix, c.from);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fix.quality, c.quality);
    EXPECT_EQ(fix.satellites, c.satellites);
    const auto date = gps_fix_date(fix);
    // A year of 0 in a case means no date may come out at all.
    if (c.year == 0) {
        EXPECT_FALSE(date.has_value());
    } else {
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(date->year, c.year);
        EXPECT_EQ(date->month, c.month);
        EXPECT_EQ(date->day, c.day);
    }
}

// Dates one year past the program's build date are used so that they fall after it. later_yy is
// the two-digit year for RMC's ddmmyy field.
const int later = program_build_date().year + 1;
const std::string later_yy = std::to_string(later % 100);
const std::string later_yyyy = std::to_string(later);

// ZDA gives day then month, so "04,07" expects month 7, day 4. A 31 February, a two-digit year or
// the year 1900 still parses as PARSE_ZDA but gives no date. In rmc_next_second_dates_again, the
// RMC of 201531 is a new second, so its day 5 replaces ZDA's 4. A quality of -1 stands for no fix,
// and 0 for a fix left unset.
INSTANTIATE_TEST_SUITE_P(
    Decoders, TimeSentences,
    ::testing::Values(
        // ZDA: a four-digit year, the zone ignored.
        FixCase{"zda", {"GPZDA,201530.00,04,07," + later_yyyy + ",-05,30"}, FixFrom::gga, PARSE_ZDA, 0, 0, later, 7, 4},
        FixCase{"zda_no_zone", {"GPZDA,202640.000,13,04," + later_yyyy + ",,"}, FixFrom::gga, PARSE_ZDA, 0, 0, later, 4,
                13},
        FixCase{"zda_impossible_date_time_alone", {"GPZDA,201530.00,31,02," + later_yyyy + ",00,00"}, FixFrom::gga,
                PARSE_ZDA, 0, 0, 0, 0, 0},
        FixCase{"zda_two_digit_year", {"GPZDA,201530.00,04,07,26,00,00"}, FixFrom::gga, PARSE_ZDA, 0, 0, 0, 0, 0},
        FixCase{"zda_year_before_window", {"GPZDA,201530.00,04,07,1900,00,00"}, FixFrom::gga, PARSE_ZDA, 0, 0, 0, 0,
                0},
        // Decades on: kept, for the clock to refuse as too late.
        FixCase{"zda_far_future_kept", {"GPZDA,201530.00,04,07," + std::to_string(later + 40) + ",00,00"},
                FixFrom::gga, PARSE_ZDA, 0, 0, later + 40, 7, 4},
        FixCase{"zda_no_time", {"GPZDA,,04,07," + later_yyyy + ",00,00"}, FixFrom::gga, PARSE_REJECTED, 0, 0, 0, 0, 0},
        // ZDA's date over the same second's RMC, whichever comes first.
        FixCase{"zda_then_rmc",
                {"GPZDA,201530.00,04,07," + later_yyyy + ",00,00",
                 "GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,050701,,,A"},
                FixFrom::gga, PARSE_SAME_SECOND, 0, 0, later, 7, 4},
        FixCase{"rmc_then_zda",
                {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,050701,,,A",
                 "GPZDA,201530.00,04,07," + later_yyyy + ",00,00"},
                FixFrom::gga, PARSE_SAME_SECOND, 0, 0, later, 7, 4},
        FixCase{"rmc_next_second_dates_again",
                {"GPZDA,201530.00,04,07," + later_yyyy + ",00,00",
                 "GPRMC,201531.00,A,4807.038,N,01131.000,E,0.0,0.0,0507" + later_yy + ",,,A"},
                FixFrom::gga, PARSE_RMC, 0, 0, later, 7, 5},
        // GNS: the best of the systems' modes, its satellites; beside GGA the time alone.
        FixCase{"gns_gps_and_glonass", {"GNGNS,122310.2,3722.425671,N,12258.856215,W,AA,14,0.9,1005.5,6.0,,,V"},
                FixFrom::gns, PARSE_GNS, 1, 14, 0, 0, 0},
        FixCase{"gns_one_system_differential", {"GNGNS,122310.2,3722.4256,N,12258.8562,W,NDNN,07,0.9,1005.5,6.0,,"},
                FixFrom::gns, PARSE_GNS, 2, 7, 0, 0, 0},
        FixCase{"gns_rtk_beats_autonomous", {"GNGNS,122310,3722.4256,N,12258.8562,W,ARN,09,0.9,1005.5,6.0,,"},
                FixFrom::gns, PARSE_GNS, 4, 9, 0, 0, 0},
        FixCase{"gns_estimated", {"GPGNS,122310,,,,,E,00,,,,,"}, FixFrom::gns, PARSE_GNS, 6, 0, 0, 0, 0},
        FixCase{"gns_no_fix", {"GNGNS,122310,,,,,NNNN,00,,,,,"}, FixFrom::gns, PARSE_GNS, -1, 0, 0, 0, 0},
        FixCase{"gns_beside_gga_time_only", {"GNGNS,122310,3722.4256,N,12258.8562,W,AA,14,0.9,1005.5,6.0,,"},
                FixFrom::gga, PARSE_GNS, 0, 0, 0, 0, 0},
        FixCase{"gns_no_mode", {"GNGNS,122310,3722.4256,N,12258.8562,W,,14,0.9,1005.5,6.0,,"}, FixFrom::gns,
                PARSE_REJECTED, 0, 0, 0, 0, 0},
        FixCase{"gns_short", {"GNGNS,122310,3722.4256,N,12258.8562,W,AA,14"}, FixFrom::gns, PARSE_REJECTED, 0, 0, 0,
                0, 0},
        // RMC for receivers without GGA: the mode indicator, or the status alone.
        FixCase{"rmc_mode_autonomous", {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,0407" + later_yy + ",,,A"},
                FixFrom::rmc_mode, PARSE_RMC, 1, 0, later, 7, 4},
        FixCase{"rmc_mode_differential", {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,0407" + later_yy + ",,,D"},
                FixFrom::rmc_mode, PARSE_RMC, 2, 0, later, 7, 4},
        FixCase{"rmc_mode_no_fix", {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,0407" + later_yy + ",,,N"},
                FixFrom::rmc_mode, PARSE_RMC, -1, 0, later, 7, 4},
        FixCase{"rmc_status_void", {"GPRMC,201530.00,V,,,,,,,0407" + later_yy + ",,,A"}, FixFrom::rmc_status,
                PARSE_RMC, -1, 0, 0, 0, 0},
        FixCase{"rmc_old_no_mode_waits", {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,0407" + later_yy + ",,"},
                FixFrom::rmc_mode, PARSE_RMC, 0, 0, later, 7, 4},
        FixCase{"rmc_old_no_mode_after_a_while",
                {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,0407" + later_yy + ",,"}, FixFrom::rmc_status,
                PARSE_RMC, 1, 0, later, 7, 4},
        FixCase{"rmc_beside_gga_no_fix", {"GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,0407" + later_yy + ",,,A"},
                FixFrom::gga, PARSE_RMC, 0, 0, later, 7, 4}),
    [](const auto& info) { return std::string(info.param.what); });

// The rule each receiver gets: GGA's while it sends GGA, then GNS's, then
// RMC's, and RMC's status alone only after 10 s; each change in the trace.
TEST(FixRule, FollowsWhatTheReceiverSends)
{
    // Each sentence's burst is its second, ms / 1000.
    TalkerChoice choice{};
    std::vector<std::string> told;
    auto take = [&](const std::string& body, std::int64_t ms) {
        const TalkerDecision d = talker_choice_take(choice, nmea_line(body).c_str(), ms, ms / 1000, false);
        if (!d.why.empty())
            told.push_back(d.why);
        // The caller gets back the rule that talker_choice_take reports with this sentence's
        // decision.
        return d.fix_from;
    };
    const std::string rmc = "GPRMC,201530.00,A,4807.038,N,01131.000,E,0.0,0.0,050701,,,A";
    const std::string gga = "GPGGA,201530.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    const std::string gns = "GNGNS,201530.00,4807.038,N,01131.000,E,AA,14,0.9,545.4,46.9,,";
    // The first seconds wait for a GGA.
    EXPECT_EQ(take(rmc, 0), FixFrom::gga);
    // The switch from waiting for GGA to RMC's mode rule falls between 1900 and 2100 ms.
    EXPECT_EQ(take(rmc, 1900), FixFrom::gga);
    EXPECT_EQ(take(rmc, 2100), FixFrom::rmc_mode);
    EXPECT_EQ(take(gns, 3000), FixFrom::rmc_mode);
    // The GNS heard at 3000 changes the rule, but the switch shows only from the next sentence,
    // here at 3100; GGA at 4000 does the same at 4100.
    EXPECT_EQ(take(rmc, 3100), FixFrom::gns);
    EXPECT_EQ(take(gga, 4000), FixFrom::gns);
    EXPECT_EQ(take(gns, 4100), FixFrom::gga);
    // 14000 - 4000 = 10000 ms since the GGA, not yet past 10 s, so GGA still rules.
    EXPECT_EQ(take(rmc, 14000), FixFrom::gga);
    EXPECT_EQ(take(gns, 14100), FixFrom::gns);  // GGA gone 10 s
    // The last GNS was at 14100, 10100 ms earlier, so RMC's status alone now decides the fix.
    EXPECT_EQ(take(rmc, 24200), FixFrom::rmc_status);
    // The trace holds one entry for each change of rule; decisions that change nothing add no
    // text.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "no GGA or GNS: the fix is taken from RMC's status and mode indicator",
                        "no GGA: the fix is taken from GNS", "GGA heard: the fix is taken from GGA",
                        "no GGA: the fix is taken from GNS",
                        "no GGA or GNS for 10 s: the fix is taken from RMC's status, also without a mode indicator"}));
}

SkySatellite find(const std::vector<SkySatellite>& sats, SkySystem system, int prn)
{
    for (const SkySatellite& s : sats)
        if (s.system == system && s.prn == prn)
            return s;
    // A missing satellite comes back with prn -1 and -9 fields, so expectations on it fail instead
    // of reading out of range.
    return SkySatellite{system, -1, -9, -9, -9, false};
}

std::vector<SkySatellite> take_all(SkyView& view, const std::vector<std::string>& bodies, std::int64_t ms = 1000)
{
    // Every body is taken at the same ms, and the sky is read at that same ms.
    for (const std::string& b : bodies)
        sky_view_take(view, nmea_line(b).c_str(), ms);
    return sky_view_satellites(view, ms);
}

TEST(Sky, MultiSystemGroupsWithSignalsAndUsedSatellites)
{
    SkyView view;
    const auto sats = take_all(
        view, {"GPGSV,2,1,05,02,45,090,40,05,10,359,,12,90,000,33,40,30,200,28",
               "GPGSV,2,2,05,193,60,180,41",
               // The same satellites' second signal (NMEA 4.10): the better C/N0 counts.
               "GPGSV,1,1,02,02,45,090,44,12,90,000,20,8",
               "GLGSV,1,1,02,65,20,045,35,88,05,300,,1",
               "GAGSV,1,1,01,11,70,120,47,7",
               "GNGSA,A,3,02,12,193,,,,,,,,,,1.8,0.9,1.5,1",
               "GNGSA,A,3,65,,,,,,,,,,,,1.8,0.9,1.5,2",
               "GNGSA,A,3,11,,,,,,,,,,,,1.8,0.9,1.5,3"});
    // GPS 02, 05, 12, 40 and 193 from the two-part group, GLONASS 65 and 88, and Galileo 11 make
    // eight. Per the expectations, 40 counts as SBAS and 193 as QZSS.
    ASSERT_EQ(sats.size(), 8u);
    const SkySatellite g2 = find(sats, SkySystem::gps, 2);
    EXPECT_EQ(g2.elevation, 45);
    EXPECT_EQ(g2.azimuth, 90);
    // The second signal gives 02 a C/N0 of 44 over 40, while 12 keeps its 33 over the second
    // signal's 20.
    EXPECT_EQ(g2.snr, 44);
    EXPECT_TRUE(g2.used);
    EXPECT_EQ(find(sats, SkySystem::gps, 12).snr, 33);
    const SkySatellite g5 = find(sats, SkySystem::gps, 5);
    EXPECT_EQ(g5.snr, -1);  // tracked, no signal
    EXPECT_FALSE(g5.used);
    EXPECT_EQ(find(sats, SkySystem::sbas, 40).elevation, 30);
    EXPECT_TRUE(find(sats, SkySystem::qzss, 193).used);
    EXPECT_TRUE(find(sats, SkySystem::glonass, 65).used);
    EXPECT_FALSE(find(sats, SkySystem::glonass, 88).used);
    EXPECT_TRUE(find(sats, SkySystem::galileo, 11).used);
    EXPECT_EQ(find(sats, SkySystem::galileo, 11).snr, 47);

    // Not in a GSV for 5 s: gone; a newer group keeps its own.
    take_all(view, {"GPGSV,1,1,01,02,46,091,41"}, 4000);
    // At 6500 the group taken at 1000 is 5500 ms old and gone. The group taken at 4000 is 2500 ms
    // old and stays.
    const auto later = sky_view_satellites(view, 6500);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].elevation, 46);
    EXPECT_FALSE(later[0].used);  // the GSA is older than 5 s
}

struct BadGroup {
    const char* what;
    std::vector<std::string> bodies;
    // The count of satellites the sky must hold after all the bodies are taken.
    std::size_t kept;  // satellites in the sky after them
};

void PrintTo(const BadGroup& c, std::ostream* os)
{
    *os << c.what;
}

class SkyBadInput : public ::testing::TestWithParam<BadGroup> {};

TEST_P(SkyBadInput, NeverAWrongPlot)
{
    SkyView view;
    const auto sats = take_all(view, GetParam().bodies);
    EXPECT_EQ(sats.size(), GetParam().kept);
    // Every satellite left must have both angles in range or both -1, never one of each.
    for (const SkySatellite& s : sats) {
        EXPECT_TRUE(s.elevation == -1 || (s.elevation >= 0 && s.elevation <= 90)) << s.prn;
        EXPECT_TRUE(s.azimuth == -1 || (s.azimuth >= 0 && s.azimuth <= 359)) << s.prn;
        EXPECT_EQ(s.elevation == -1, s.azimuth == -1) << s.prn;
    }
}

// A group that is incomplete, repeated, miscounted or malformed leaves no satellites. Out-of-range
// angles keep the satellite but with no position. Empty padding blocks are skipped, and a whole
// group still counts after an earlier part was lost.
INSTANTIATE_TEST_SUITE_P(
    Groups, SkyBadInput,
    ::testing::Values(
        BadGroup{"missing_part", {"GPGSV,3,1,09,01,10,010,30,02,10,020,30,03,10,030,30,04,10,040,30",
                                  "GPGSV,3,3,09,09,10,090,30"}, 0},
        BadGroup{"repeated_part", {"GPGSV,2,1,05,01,10,010,30,02,10,020,30,03,10,030,30,04,10,040,30",
                                   "GPGSV,2,1,05,01,10,010,30,02,10,020,30,03,10,030,30,04,10,040,30"}, 0},
        BadGroup{"counts_disagree", {"GPGSV,2,1,05,01,10,010,30,02,10,020,30,03,10,030,30,04,10,040,30",
                                     "GPGSV,2,2,06,05,10,050,30"}, 0},
        BadGroup{"fewer_than_counted", {"GPGSV,1,1,03,01,10,010,30,02,10,020,30"}, 0},
        BadGroup{"more_than_counted", {"GPGSV,1,1,01,01,10,010,30,02,10,020,30"}, 0},
        BadGroup{"count_beyond_its_parts", {"GPGSV,1,1,07,01,10,010,30"}, 0},
        BadGroup{"a_part_lost_then_a_whole_group",
                 {"GPGSV,2,2,05,05,10,050,30", "GPGSV,1,1,02,01,10,010,30,02,10,020,30"}, 2},
        BadGroup{"elevation_over_90_azimuth_over_359",
                 {"GPGSV,1,1,03,01,91,010,30,02,10,360,30,03,-5,020,30"}, 3},
        BadGroup{"number_no_system_has", {"GPGSV,1,1,01,500,10,010,30"}, 0},
        BadGroup{"snr_not_a_number", {"GPGSV,1,1,01,01,10,010,3x"}, 0},
        BadGroup{"empty_padding_blocks", {"GPGSV,1,1,01,01,10,010,30,,,,,,,,,,,,"}, 1},
        BadGroup{"no_satellites", {"GPGSV,1,1,00"}, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Sky, AtMost64OfASystem)
{
    SkyView view;
    std::vector<std::string> bodies;
    // 80 "GPS" satellites over two groups of 40 (from GN: numbers 1..32 and
    // repeated, GLONASS-free): only 64 GLONASS-numbered are kept.
    for (int group = 0; group < 2; ++group)
        for (int part = 1; part <= 10; ++part) {
            // Group 0 numbers 1..40 and group 1 numbers 41..80; for example group 1, part 10, i 3
            // gives 40 + 36 + 3 + 1 = 80. Both groups claim 10 parts and 40 in view, yet only 64
            // satellites may be kept.
            std::string body = "GLGSV,10," + std::to_string(part) + ",40";
            for (int i = 0; i < 4; ++i)
                body += "," + std::to_string(group * 40 + (part - 1) * 4 + i + 1) + ",10,010,30";
            bodies.push_back(body);
        }
    EXPECT_EQ(take_all(view, bodies).size(), 64u);
}

TEST(Sky, RealCapturesFillTheSky)
{
    // Without the captures folder the test is skipped rather than failed.
    if (!fs::is_directory(captures_folder()))
        GTEST_SKIP() << "no receiver captures at " << captures_folder();
    struct Capture {
        const char* file;
        std::size_t in_view;
        std::size_t used;
    };
    // The last groups of each, as a user would count them in the capture:
    // GPS and GLONASS groups, combined GSA per system without a system ID,
    // BeiDou's GSA.
    for (const Capture& c : {Capture{"ch-4711.log", 14 + 6, 2 + 4}, Capture{"sirfstarv-nmea.log", 11 + 11, 10 + 6},
                             Capture{"garmin-10x.log", 10, 5}, Capture{"skytraq.log", 2, 0}}) {
        SkyView view;
        // Every sentence of the capture is taken at 1000 ms and read back at that time, so none
        // has aged out.
        for (const std::string& line : capture_lines(c.file, "$"))
            sky_view_take(view, line.c_str(), 1000);
        const auto sats = sky_view_satellites(view, 1000);
        EXPECT_EQ(sats.size(), c.in_view) << c.file;
        // Only satellites flagged used by a GSA are counted here.
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(sats.begin(), sats.end(),
                                                         [](const SkySatellite& s) { return s.used; })),
                  c.used)
            << c.file;
    }
}

}  // namespace
