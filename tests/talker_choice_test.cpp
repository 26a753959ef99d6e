// The choice among talkers: which of a receiver's GGA and RMC sentences
// reach the fix when it sends them under several satellite systems.
#include "gps/nmea.h"
#include "gps/talker_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The checksum is the XOR of every byte between '$' and '*', printed as two upper-case hex digits.
// Lines end in a lone '\r', the same ending capture_lines gives file lines. "*XX\r" plus the
// terminator fits in the 8 bytes of tail.
std::string sentence(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r", sum);
    return "$" + body + tail;
}

// The satellites field is a string so that a case can pass the one-digit "8" that the noise case
// expects to be refused.
std::string gga(const std::string& talker, const std::string& time = "120001.00", const char* satellites = "08")
{
    return sentence(talker + "GGA," + time + ",4807.0380,N,01131.0000,E,1," + satellites + ",0.9,545.4,M,46.9,M,,");
}

std::string rmc(const std::string& talker, const std::string& time = "120001.00")
{
    return sentence(talker + "RMC," + time + ",A,4807.0380,N,01131.0000,E,0.0,0.0,191144,,,A");
}

using V = TalkerVerdict;

// ms is the arrival time, burst is the burst number passed with it, and verdict is what
// talker_choice_take must return.
struct Step {
    std::string sentence;
    std::int64_t ms;
    std::uint64_t burst;
    V verdict;
};

struct Case {
    const char* what;
    bool gps_only;
    std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class Talkers : public ::testing::TestWithParam<Case> {};

TEST_P(Talkers, EachSentenceUsedOrIgnored)
{
    TalkerChoice choice{};
    // A single choice carries over from step to step, so each verdict depends on the sentences
    // before it.
    for (const Step& s : GetParam().steps) {
        const TalkerDecision d = talker_choice_take(choice, s.sentence.c_str(), s.ms, s.burst, GetParam().gps_only);
        EXPECT_EQ(d.verdict, s.verdict) << s.sentence << " at " << s.ms;
        // Whatever is ignored for a talker's sake says so in the trace.
        EXPECT_EQ(d.why.empty(), s.verdict == V::use || s.verdict == V::not_for_fix) << s.sentence;
    }
}

// In "gps first, combined later", GP is used at 100 and 150 ms. GN then arrives within burst 1 and
// is only other_talker. From burst 2, GP becomes better_talker and GN is used. In "combined gone
// for two seconds", GN was last heard at 100. At 1100 ms GP is still refused, and at 2150 ms GP is
// used. "gps satellites only" refuses GN and GL even before any GP arrives.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Talkers,
    ::testing::Values(
        Case{"combined only", false,
             {{gga("GN"), 100, 1, V::use}, {rmc("GN"), 150, 1, V::use},
              {gga("GN", "120002.00"), 1100, 2, V::use}, {rmc("GN", "120002.00"), 1150, 2, V::use}}},
        Case{"gps first, combined later in the first second: combined from the next", false,
             {{gga("GP"), 100, 1, V::use}, {rmc("GP"), 150, 1, V::use},
              {gga("GN"), 200, 1, V::other_talker}, {rmc("GN"), 250, 1, V::other_talker},
              {gga("GP", "120002.00"), 1100, 2, V::better_talker}, {rmc("GP", "120002.00"), 1150, 2, V::better_talker},
              {gga("GN", "120002.00"), 1200, 2, V::use}, {rmc("GN", "120002.00"), 1250, 2, V::use}}},
        Case{"combined first", false,
             {{gga("GN"), 100, 1, V::use}, {gga("GP"), 150, 1, V::other_talker},
              {gga("GN", "120002.00"), 1100, 2, V::use}, {gga("GP", "120002.00"), 1150, 2, V::other_talker}}},
        Case{"combined gone for two seconds: gps again", false,
             {{gga("GN"), 100, 1, V::use},
              {gga("GP", "120002.00"), 1100, 2, V::better_talker},
              {gga("GP", "120003.00"), 2150, 3, V::use}}},
        Case{"one type per talker, as a SiRF sends them", false,
             {{gga("GP"), 100, 1, V::use}, {gga("GL"), 150, 1, V::other_talker}, {rmc("GN"), 200, 1, V::use},
              {gga("GP", "120002.00"), 1100, 2, V::use}, {gga("GL", "120002.00"), 1150, 2, V::other_talker},
              {rmc("GN", "120002.00"), 1200, 2, V::use}}},
        Case{"gps beats the other systems", false,
             {{gga("GL"), 100, 1, V::use}, {gga("GP"), 150, 1, V::other_talker},
              {gga("GL", "120002.00"), 1100, 2, V::better_talker}, {gga("GP", "120002.00"), 1150, 2, V::use}}},
        Case{"of equal rank the talker in use stays", false,
             {{gga("GL"), 100, 1, V::use}, {gga("GA"), 150, 1, V::other_talker},
              {gga("GA", "120002.00"), 1100, 2, V::better_talker}, {gga("GL", "120002.00"), 1150, 2, V::use},
              {gga("GA", "120003.00"), 2100, 3, V::better_talker}}},
        Case{"talkers naming different seconds: nothing for two seconds", false,
             {{gga("GN", "120001.00"), 100, 1, V::use}, {rmc("GP", "120005.00"), 150, 1, V::disagrees},
              {rmc("GN", "120001.00"), 200, 1, V::disagrees},
              {gga("GN", "120002.00"), 1100, 2, V::disagrees},
              {gga("GN", "120003.00"), 2100, 3, V::disagrees},
              // GP's last word is over a second old: no longer compared, and
              // two seconds after the last disagreement all is believed again.
              {gga("GN", "120004.00"), 3200, 4, V::use}}},
        Case{"a talker a second behind disagrees", false,
             {{gga("GN", "120002.00"), 100, 1, V::use}, {gga("GP", "120001.00"), 150, 1, V::disagrees}}},
        Case{"seconds that follow in one burst agree", false,
             {{gga("GP", "120001.00"), 100, 1, V::use}, {gga("GN", "120001.00"), 150, 1, V::other_talker},
              {gga("GP", "120002.00"), 900, 1, V::use}, {gga("GN", "120002.00"), 950, 1, V::other_talker}}},
        Case{"one talker's types naming different seconds are the receiver's own matter", false,
             {{gga("GN", "120002.00"), 100, 1, V::use}, {rmc("GN", "120004.00"), 150, 1, V::use}}},
        Case{"across midnight", false,
             {{gga("GN", "235959.00"), 100, 1, V::use}, {gga("GP", "235959.00"), 150, 1, V::other_talker},
              {gga("GN", "000000.00"), 1100, 2, V::use}, {gga("GP", "000000.00"), 1150, 2, V::other_talker}}},
        Case{"gps satellites only", true,
             {{gga("GN"), 100, 1, V::gps_only}, {rmc("GL"), 120, 1, V::gps_only}, {gga("GP"), 150, 1, V::use},
              {rmc("GP"), 200, 1, V::use}, {gga("GN", "120002.00"), 1100, 2, V::gps_only},
              {gga("GP", "120002.00"), 1150, 2, V::use}}},
        Case{"not satellite systems", false,
             {{gga("II"), 100, 1, V::not_satellite}, {rmc("WI"), 110, 1, V::not_satellite},
              {gga("HC"), 120, 1, V::not_satellite}, {gga("GPS"), 130, 1, V::not_satellite},
              {sentence("IIMWV,045.0,R,10.5,N,A"), 140, 1, V::not_for_fix}, {gga("GP"), 150, 1, V::use}}},
        Case{"noise holds no talker's place", false,
             {{"$GNGGA,120001.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*00\r", 100, 1, V::not_for_fix},
              {gga("GN", "120001.00", "8"), 110, 1, V::not_for_fix},
              {sentence("GNGSA,A,3,15,17,30,28,01,19,24,11,,,,,1.8,0.9,1.5"), 120, 1, V::not_for_fix},
              {gga("GP"), 150, 1, V::use}, {gga("GP", "120002.00"), 1150, 2, V::use}}}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so every other
        // character of the description becomes '_'.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(TalkerTrace, NamesTheSentenceAndWhy)
{
    TalkerChoice choice{};
    // A GN GGA at 100 ms makes GN the talker in use, so the GP GGA of the next burst is refused in
    // favour of it.
    talker_choice_take(choice, gga("GN").c_str(), 100, 1, false);
    EXPECT_EQ(talker_choice_take(choice, gga("GP", "120002.00").c_str(), 1100, 2, false).why,
              "$GPGGA ignored: the receiver sends $GNGGA too");
    EXPECT_EQ(talker_choice_take(choice, gga("GN", "120002.00").c_str(), 1120, 2, false).why, "");
    // GP's RMC names 12:00:09 while GN last named 12:00:02, so it is refused. GN's RMC at 1200 is
    // then refused in turn, with the two seconds swapped in the text.
    EXPECT_EQ(talker_choice_take(choice, rmc("GP", "120009.00").c_str(), 1150, 2, false).why,
              "$GPRMC ignored: it names 12:00:09, $GN 12:00:02: the receiver's talkers disagree");
    EXPECT_EQ(talker_choice_take(choice, rmc("GN", "120002.00").c_str(), 1200, 2, false).why,
              "$GNRMC ignored: it names 12:00:02, $GP 12:00:09: the receiver's talkers disagree");
    // At 2180 ms the last disagreement, at 1200, is 980 ms old, within the 2 s window, so even a
    // GN sentence naming a new second is refused.
    EXPECT_EQ(talker_choice_take(choice, rmc("GN", "120003.00").c_str(), 2180, 3, false).why,
              "$GNRMC ignored: the receiver's talkers disagreed on the second within 2 s");
    // Talker II is refused for not being a satellite system; the earlier ms value given here plays
    // no part.
    EXPECT_EQ(talker_choice_take(choice, gga("II").c_str(), 1200, 2, false).why,
              "$IIGGA ignored: talker II is no satellite system");
    // With gps_only true, a GL talker is refused whatever the state of choice.
    EXPECT_EQ(talker_choice_take(choice, gga("GL").c_str(), 1200, 2, true).why, "$GLGGA ignored: GPS satellites only");
}

TEST(TalkerSystemsHeard, TheLastSecondAndAHalf)
{
    TalkerChoice choice{};
    // A fresh choice has heard no system.
    EXPECT_EQ(talker_choice_systems(choice, 0, false), 0u);
    talker_choice_take(choice, gga("GP").c_str(), 1000, 1, false);
    // GSV sentences and RMC count toward the systems heard as well. The II sentence and the BD
    // line with its fixed *00 tail add none, as the expected masks show.
    talker_choice_take(choice, sentence("GLGSV,2,2,06,83,66,291,37,84,17,325,34").c_str(), 1100, 1, false);
    talker_choice_take(choice, rmc("GN").c_str(), 1200, 1, false);
    talker_choice_take(choice, sentence("IIMWV,045.0,R,10.5,N,A").c_str(), 1200, 1, false);
    talker_choice_take(choice, "$BDGSA,A,3,,,,,,,,,,,,,1.8,0.9,1.5*00\r", 1200, 1, false);
    EXPECT_EQ(talker_choice_systems(choice, 1200, false), gnss_gps | gnss_glonass | gnss_combined);
    // The gps_only flag narrows the mask to the GPS bit.
    EXPECT_EQ(talker_choice_systems(choice, 1200, true), gnss_gps);
    // At 2550, GP from 1000 is 1550 ms old, past a second and a half, and drops out. GL from 1100
    // (1450 ms old) and GN from 1200 stay. At 2750, GL is 1650 ms old and GN 1550 ms, so nothing
    // is left.
    EXPECT_EQ(talker_choice_systems(choice, 2550, false), gnss_glonass | gnss_combined);
    EXPECT_EQ(talker_choice_systems(choice, 2750, false), 0u);
}

}  // namespace
