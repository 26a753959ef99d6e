// Real receiver captures through the decoder: whatever they hold, the decoder
// keeps its rules. The captures are not part of the repository; the test
// looks for them beside it (or in CORVANTA_NMEA_CAPTURES).
#include "core/build_date.h"
#include "gps/nmea.h"
#include "gps/sentence_assembler.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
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
                // A date only from a valid RMC, never before the build nor
                // decades after it, and off the sent one by whole rollovers.
                ASSERT_TRUE(digits(f[9], 0, 6)) << where;
                EXPECT_EQ(f[2], "A") << where;
                const CivilDate date{fix.year, fix.month, fix.day};
                const CivilDate build = program_build_date();
                EXPECT_GE(days_from_civil(date), days_from_civil(build)) << where;
                EXPECT_LE(date.year, build.year + 20) << where;
                const auto rollovers_from = [&](int century) {
                    const CivilDate sent{century + two_digits(f[9], 4), two_digits(f[9], 2), two_digits(f[9], 0)};
                    return (days_from_civil(date) - days_from_civil(sent)) % (1024 * 7) == 0;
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

}  // namespace
