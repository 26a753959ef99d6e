// Real receiver captures through the decoder: whatever they hold, the decoder
// keeps its rules. The captures are not part of the repository; the test
// looks for them beside it (or in CORVANTA_NMEA_CAPTURES).
#include "core/build_date.h"
#include "gps/nmea.h"
#include "gps/sentence_assembler.h"
#include "gps/talker_choice.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path captures_folder()
{
    if (const char* env = std::getenv("CORVANTA_NMEA_CAPTURES"))
        return env;
    return fs::path(CORVANTA_SOURCE_DIR) / ".." / "shared" / "nmea-captures";
}

// The sentences of a byte stream, cut by the analysis thread's own assembler.
std::vector<std::string> cut_sentences(const std::string& stream)
{
    std::vector<std::string> sentences;
    SentenceAssembler assembler{};
    for (const char c : stream)
        if (const char* sentence = sentence_assembler_take(assembler, c))
            sentences.emplace_back(sentence);
    return sentences;
}

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::string field;
    for (char c : s) {
        if (c == ',') {
            out.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    out.push_back(field);
    return out;
}

int two_digits(const std::string& s, std::size_t at)
{
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool digits(const std::string& s, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

TEST(RealCaptures, DecoderKeepsItsRulesOnEveryCapture)
{
    const fs::path folder = captures_folder();
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "no receiver captures at " << folder;

    int files = 0;
    int decoded = 0;
    int rejected = 0;
    int dated = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".log")
            continue;
        ++files;
        GpsFix fix{};
        for (const std::string& s : cut_sentences(read_file(entry.path()))) {
            const GpsFix before = fix;
            const int result = nmea_parse_sentence(s.c_str(), s.size(), fix);
            const std::string where = entry.path().filename().string() + ": " + s;
            ASSERT_TRUE(result == PARSE_GGA || result == PARSE_RMC || result == PARSE_SAME_SECOND ||
                        result == PARSE_REJECTED || result == PARSE_BAD_CHECKSUM)
                << where;
            if (result == PARSE_REJECTED || result == PARSE_BAD_CHECKSUM) {
                ++rejected;
                ASSERT_EQ(std::memcmp(&before, &fix, sizeof fix), 0) << where;
                continue;
            }
            ++decoded;
            // The text stops at a zero byte; so does the check.
            const std::vector<std::string> f = split(std::string(s.c_str()));
            const bool gga = f[0].size() == 6 && (f[0][3] == 'G' || f[0][3] == 'g');
            EXPECT_EQ(result == PARSE_SAME_SECOND,
                      fix.minute == before.minute && fix.second == before.second)
                << where;
            EXPECT_TRUE(result == PARSE_SAME_SECOND || result == (gga ? PARSE_GGA : PARSE_RMC)) << where;
            if (digits(f[1], 0, 6)) {
                EXPECT_EQ(fix.hour, two_digits(f[1], 0)) << where;
                EXPECT_EQ(fix.minute, two_digits(f[1], 2)) << where;
                EXPECT_EQ(fix.second, two_digits(f[1], 4)) << where;
            }
            if (gga) {
                EXPECT_GE(fix.quality, -1) << where;
                EXPECT_LE(fix.quality, 9) << where;
                EXPECT_NE(fix.quality, 0) << where;
                EXPECT_LE(std::fabs(fix.latitude), 90.0) << where;
                EXPECT_LE(std::fabs(fix.longitude), 180.0) << where;
            } else if (fix.year != before.year || fix.month != before.month || fix.day != before.day) {
                // A date only from a valid RMC, never before the build
                // (unless marked as not to be used) nor decades after it,
                // and off the sent one by one rollover at most.
                ASSERT_TRUE(digits(f[9], 0, 6)) << where;
                EXPECT_EQ(f[2], "A") << where;
                const CivilDate date{fix.year, fix.month, fix.day};
                const CivilDate build = program_build_date();
                if (fix.date_rollover != static_cast<std::uint8_t>(DateRollover::too_old))
                    EXPECT_GE(days_from_civil(date), days_from_civil(build)) << where;
                EXPECT_LE(date.year, build.year + 20) << where;
                const auto rollovers_from = [&](int century) {
                    const CivilDate sent{century + two_digits(f[9], 4), two_digits(f[9], 2), two_digits(f[9], 0)};
                    const std::int64_t apart = days_from_civil(date) - days_from_civil(sent);
                    return apart == 0 || apart == 1024 * 7;
                };
                EXPECT_TRUE(rollovers_from(1900) || rollovers_from(2000)) << where;
                ++dated;
            }
        }
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(dated, 5);
    EXPECT_GT(decoded, 100);
    EXPECT_GT(rejected, 100);
}

// The captures as the analysis thread takes them: cut by its assembler,
// each GGA and RMC first through the choice among talkers, and only the
// chosen ones into the fix. A capture carries no arrival times: each
// sentence is taken as arriving at the time it names, and a burst is the
// sentences up to the next one that names another second.
struct TakenCapture {
    GpsFix fix{};
    std::map<std::string, int> used;     // "GNRMC": count
    std::map<std::string, int> ignored;  // for a talker's sake: "GLGGA": count
    int mixed_bursts = 0;                // one type from two talkers in one burst
};

int count(const std::map<std::string, int>& counts, const std::string& key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

TakenCapture take_capture(const fs::path& file, bool gps_only)
{
    TakenCapture taken;
    TalkerChoice choice{};
    std::uint64_t burst = 0;
    int burst_second = -1;
    std::map<std::string, std::string> burst_talker;  // type: talker
    std::int64_t now_ms = 0;
    std::string stream;
    for (const char c : read_file(file)) {
        if (c == '\n' && (stream.empty() || stream.back() != '\r'))
            stream += '\r';
        stream += c;
    }
    for (const std::string& s : cut_sentences(stream)) {
        GpsFix probe{};
        const int probed = nmea_parse_sentence(s.c_str(), s.size(), probe);
        if (probed == PARSE_GGA || probed == PARSE_RMC || probed == PARSE_SAME_SECOND) {
            const int second = (probe.hour * 60 + probe.minute) * 60 + probe.second;
            now_ms = std::int64_t{second} * 1000 + probe.millisecond;
            if (second != burst_second) {
                ++burst;
                burst_second = second;
                burst_talker.clear();
            }
        }
        const TalkerDecision d = talker_choice_take(choice, s.c_str(), now_ms, burst, gps_only);
        const std::string name = s.substr(1, 5);
        if (d.verdict == TalkerVerdict::use) {
            EXPECT_NE(nmea_parse_sentence(s.c_str(), s.size(), taken.fix), PARSE_REJECTED) << s;
            ++taken.used[name];
            const std::string type = name.substr(2);
            if (!burst_talker.emplace(type, name.substr(0, 2)).second && burst_talker[type] != name.substr(0, 2))
                ++taken.mixed_bursts;
        } else if (!d.why.empty()) {
            ++taken.ignored[name];
        }
    }
    return taken;
}

TEST(RealCaptures, SatelliteTalkersThroughTheAnalysisRules)
{
    const fs::path folder = captures_folder();
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "no receiver captures at " << folder;

    // Combined fixes, with a lone GLONASS second between them and plain GPS
    // after the receiver lost its lock.
    const TakenCapture ch = take_capture(folder / "ch-4711.log", false);
    EXPECT_EQ(count(ch.used, "GNGGA"), 6);
    EXPECT_EQ(count(ch.used, "GNRMC"), 6);
    EXPECT_EQ(count(ch.used, "GLGGA"), 0);
    EXPECT_EQ(count(ch.ignored, "GLGGA"), 1);
    EXPECT_EQ(count(ch.ignored, "GLRMC"), 1);
    EXPECT_GT(count(ch.used, "GPRMC"), 0);
    EXPECT_EQ(ch.mixed_bursts, 0);
    // Its GGA without a fix has no satellite count and is rejected; its RMC
    // with status V gives the time.
    EXPECT_EQ(ch.fix.quality, 1);
    EXPECT_EQ(ch.fix.second, 4);

    // GGA under GPS and GLONASS, RMC combined: the GPS GGA (its 10
    // satellites, not GLONASS's 5) and the combined RMC's date.
    const TakenCapture sirf = take_capture(folder / "sirfstarv-nmea.log", false);
    EXPECT_EQ(count(sirf.used, "GPGGA"), 59);
    EXPECT_EQ(count(sirf.used, "GNRMC"), 59);
    EXPECT_EQ(count(sirf.used, "GLGGA"), 0);
    EXPECT_EQ(count(sirf.ignored, "GLGGA"), 59);
    EXPECT_EQ(sirf.mixed_bursts, 0);
    EXPECT_EQ(sirf.fix.quality, 1);
    EXPECT_GE(sirf.fix.satellites, 8);
    EXPECT_NE(sirf.fix.year, 0);
    EXPECT_EQ(sirf.fix.date_second_of_day, (sirf.fix.hour * 60 + sirf.fix.minute) * 60 + sirf.fix.second);

    // GPS only: the combined sentences are left out, the GPS ones kept.
    const TakenCapture sirf_gps = take_capture(folder / "sirfstarv-nmea.log", true);
    EXPECT_EQ(count(sirf_gps.used, "GPGGA"), 59);
    EXPECT_EQ(count(sirf_gps.used, "GNRMC"), 0);
    EXPECT_EQ(count(sirf_gps.ignored, "GNRMC"), 59);
    EXPECT_EQ(sirf_gps.fix.year, 0);

    // A receiver switching between GPS and combined output within seconds.
    const TakenCapture trimble = take_capture(folder / "nmea-fuzzy-cases.log", false);
    EXPECT_EQ(count(trimble.used, "GNGGA"), 7);
    EXPECT_EQ(count(trimble.used, "GNRMC"), 7);
    EXPECT_EQ(trimble.mixed_bursts, 0);

    // Every capture: only the several-talker receivers lose sentences to
    // the choice, and no second takes one type from two talkers.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".log")
            continue;
        const TakenCapture t = take_capture(entry.path(), false);
        EXPECT_EQ(t.mixed_bursts, 0) << entry.path();
        for (const auto& [name, n] : t.ignored)
            EXPECT_TRUE(name.rfind("GP", 0) == 0 || name.rfind("GL", 0) == 0 || name.rfind("GN", 0) == 0)
                << entry.path() << ": " << name << " " << n;
    }
}

}  // namespace
