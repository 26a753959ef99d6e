// Decoding of GGA and RMC sentences: checksums, field rules, fix codes.
#include "gps/nmea.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "$" + body + "*hh\r" with the body's XOR, as a receiver sends it.
std::string sentence(const std::string& body, bool lower_case_digits = false)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    char tail[8];
    std::snprintf(tail, sizeof tail, lower_case_digits ? "*%02x\r" : "*%02X\r", sum);
    return "$" + body + tail;
}

int parse(const std::string& text, GpsFix& fix)
{
    return nmea_parse_sentence(text.c_str(), text.size(), fix);
}

const std::string gga_body = "GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,";

bool same_record(const GpsFix& a, const GpsFix& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

GpsFix filled_fix()
{
    GpsFix fix{};
    fix.year = 2020;
    fix.month = 5;
    fix.day = 6;
    fix.hour = 1;
    fix.minute = 2;
    fix.second = 3;
    fix.millisecond = 4;
    fix.latitude = 10.5;
    fix.longitude = -20.25;
    fix.altitude = 99.5;
    fix.quality = 2;
    fix.satellites = 7;
    return fix;
}

TEST(GpsFixRecord, FieldOrderAndWidths)
{
    EXPECT_EQ(sizeof(GpsFix::year), 2u);
    EXPECT_EQ(sizeof(GpsFix::month), 1u);
    EXPECT_EQ(sizeof(GpsFix::millisecond), 2u);
    EXPECT_EQ(sizeof(GpsFix::quality), 1u);
    EXPECT_TRUE(std::is_signed_v<decltype(GpsFix::quality)>);
    EXPECT_LT(offsetof(GpsFix, year), offsetof(GpsFix, month));
    EXPECT_LT(offsetof(GpsFix, second), offsetof(GpsFix, millisecond));
    EXPECT_LT(offsetof(GpsFix, millisecond), offsetof(GpsFix, latitude));
    EXPECT_LT(offsetof(GpsFix, altitude), offsetof(GpsFix, quality));
    EXPECT_LT(offsetof(GpsFix, quality), offsetof(GpsFix, satellites));

    GpsFix fix = filled_fix();
    gps_fix_clear(fix);
    const GpsFix zero{};
    EXPECT_TRUE(same_record(fix, zero));
}

TEST(GgaExample, DecodesEveryField)
{
    GpsFix fix{};
    EXPECT_EQ(parse(sentence(gga_body), fix), PARSE_GGA);
    EXPECT_EQ(fix.hour, 12);
    EXPECT_EQ(fix.minute, 35);
    EXPECT_EQ(fix.second, 19);
    EXPECT_EQ(fix.millisecond, 0);
    EXPECT_DOUBLE_EQ(fix.latitude, 48.1173);
    EXPECT_NEAR(fix.longitude, 11.516667, 5e-7);
    EXPECT_EQ(fix.quality, 1);
    EXPECT_EQ(fix.satellites, 8);
    EXPECT_DOUBLE_EQ(fix.altitude, 545.4);
    EXPECT_EQ(fix.year, 0);  // no RMC yet

    // Same minute and second again: decoded, but not a new second.
    fix.altitude = 0;
    EXPECT_EQ(parse(sentence(gga_body), fix), PARSE_SAME_SECOND);
    EXPECT_DOUBLE_EQ(fix.altitude, 545.4);
}

TEST(GgaExample, DecimalPointsUnderACommaLocale)
{
    GpsFix fix{};
    {
        ScopedLocale locale("ru_RU.UTF-8");
        ASSERT_TRUE(locale.ok()) << "ru_RU.UTF-8 is not installed (tools/test generates it)";
        EXPECT_EQ(parse(sentence(gga_body), fix), PARSE_GGA);
    }
    EXPECT_DOUBLE_EQ(fix.latitude, 48.1173);
    EXPECT_DOUBLE_EQ(fix.altitude, 545.4);
}

struct ChecksumCase {
    const char* what;
    std::string text;
    bool ok;
};

TEST(Checksum, AcceptsMatchingOrMissingOnly)
{
    const std::string good = sentence(gga_body);
    const std::string stem = good.substr(0, good.find('*'));
    const ChecksumCase cases[] = {
        {"upper-case digits", good, true},
        {"lower-case digits", sentence(gga_body, true), true},
        {"no checksum", stem + "\r", true},
        {"wrong digits", stem + "*00\r", false},
        {"one digit then CR", stem + "*" + good.substr(good.find('*') + 1, 1) + "\r", false},
        {"star at the end", stem + "*", false},
        {"no dollar", good.substr(1), false},
        {"empty", "", false},
        {"dollar only", "$", true},
        {"star only", "$*00", true},
        {"star with wrong pair", "$*0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nmea_checksum_ok(c.text.c_str()), c.ok) << c.what;
}

TEST(PrefixEqualNocase, ExactCaselessMatchWithTheTerminator)
{
    EXPECT_TRUE(prefix_equal_nocase("$GPGGA", "$GPGGA", 7));
    EXPECT_TRUE(prefix_equal_nocase("$gpgga", "$GPGGA", 7));
    EXPECT_TRUE(prefix_equal_nocase("$GpGgA", "$gpgga", 7));
    EXPECT_FALSE(prefix_equal_nocase("$GPGGAX", "$GPGGA", 7));
    EXPECT_FALSE(prefix_equal_nocase("$GPGG", "$GPGGA", 7));
    EXPECT_FALSE(prefix_equal_nocase("$GNGGA", "$GPGGA", 7));
    EXPECT_TRUE(prefix_equal_nocase("$GPGGAX", "$GPGGA", 6));
    EXPECT_TRUE(prefix_equal_nocase("ÄB", "äb", 5));
    EXPECT_FALSE(prefix_equal_nocase("\xff\xfe", "$GPGGA", 7));
    EXPECT_TRUE(prefix_equal_nocase("\xC0X", "\xC0x", 3));
}

struct DecodeCase {
    const char* what;
    std::string text;
    int result;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.what;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// Rejected sentences leave the record exactly as it was.
TEST_P(Decode, ResultAndUntouchedRecord)
{
    const DecodeCase& c = GetParam();
    GpsFix fix = filled_fix();
    const GpsFix before = fix;
    EXPECT_EQ(parse(c.text, fix), c.result);
    if (c.result < 0 && c.result != PARSE_SAME_SECOND) {
        EXPECT_TRUE(same_record(fix, before));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, Decode,
    ::testing::Values(
        DecodeCase{"gga", sentence(gga_body), PARSE_GGA},
        DecodeCase{"lower-case identifier", sentence("gpgga,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"identifier with an extra letter", sentence("GPGGAX,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"combined talker", sentence("GNGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"GLONASS talker", sentence("GLGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"Galileo talker", sentence("GARMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_RMC},
        DecodeCase{"BeiDou talker GB", sentence("GBGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"BeiDou talker BD", sentence("BDRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_RMC},
        DecodeCase{"QZSS talker", sentence("GQGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"NavIC talker", sentence("GIRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_RMC},
        DecodeCase{"lower-case combined talker", sentence("gnrmc,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_RMC},
        DecodeCase{"combined talker, bad checksum", "$GNGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*00\r", PARSE_BAD_CHECKSUM},
        DecodeCase{"combined talker, one-digit satellites", sentence("GNGGA,123519.000,4807.0380,N,01131.0000,E,1,8,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"instruments' talker", sentence("IIGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"weather talker", sentence("WIRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_REJECTED},
        DecodeCase{"compass talker", sentence("HCGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"three-letter talker", sentence("GPSGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"one-letter talker", sentence("GGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"no talker", sentence("GGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"proprietary", sentence("PGRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_REJECTED},
        DecodeCase{"other sentence", sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), PARSE_REJECTED},
        DecodeCase{"bad checksum", "$" + gga_body + "*00\r", PARSE_BAD_CHECKSUM},
        DecodeCase{"no dollar", sentence(gga_body).substr(1), PARSE_BAD_CHECKSUM},
        DecodeCase{"eight fields", sentence("GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08"), PARSE_REJECTED},
        DecodeCase{"time with one decimal", sentence("GPGGA,123519.5,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"time without decimals", sentence("GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_GGA},
        DecodeCase{"time with a point but no decimals", sentence("GPGGA,123519.,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"time with a letter", sentence("GPGGA,1a3519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"time of hour 24", sentence("GPGGA,240000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"time of five digits", sentence("GPGGA,12351,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"one-digit satellites", sentence("GPGGA,123519.000,4807.0380,N,01131.0000,E,1,8,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"empty quality", sentence("GPGGA,123519.000,4807.0380,N,01131.0000,E,,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"two-digit quality", sentence("GPGGA,123519.000,4807.0380,N,01131.0000,E,11,08,0.9,545.4,M,46.9,M,,"), PARSE_REJECTED},
        DecodeCase{"rmc", sentence("GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), PARSE_RMC},
        DecodeCase{"rmc with a 4-character date", sentence("GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,1911,020.3,E"), PARSE_REJECTED},
        DecodeCase{"rmc with 9 fields", sentence("GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7"), PARSE_REJECTED},
        DecodeCase{"rmc ending at its date", sentence("GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194"), PARSE_REJECTED},
        DecodeCase{"same second", sentence("GPGGA,010203.000,,,,,1,08,0.9,545.4,M,46.9,M,,"), PARSE_SAME_SECOND},
        DecodeCase{"stops at a zero byte", std::string(sentence(gga_body).c_str(), 20) + '\0' + "rest", PARSE_REJECTED}));

TEST(GgaRules, QualityZeroStillCarriesTheTime)
{
    GpsFix fix = filled_fix();
    EXPECT_EQ(parse(sentence("GPGGA,235959.250,,,,,0,00,,,M,,M,,"), fix), PARSE_GGA);
    EXPECT_EQ(fix.quality, -1);
    EXPECT_EQ(fix.satellites, 0);
    EXPECT_EQ(fix.hour, 23);
    EXPECT_EQ(fix.minute, 59);
    EXPECT_EQ(fix.second, 59);
    EXPECT_EQ(fix.millisecond, 250);
    // Empty positions keep the last one; an empty field 11 keeps the altitude.
    EXPECT_EQ(fix.latitude, 10.5);
    EXPECT_EQ(fix.longitude, -20.25);
    EXPECT_EQ(fix.altitude, 99.5);
}

TEST(GgaRules, AltitudeNeedsTwelveFieldsAndASeparation)
{
    struct Case {
        const char* body;
        double altitude;
    };
    const Case cases[] = {
        {"GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,", 545.4},
        {"GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,,M,,", 99.5},
        {"GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M", 99.5},
        // Field 11 is the last one: it holds the checksum and is not empty.
        {"GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,", 545.4},
        {"GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,-12.5,M,46.9,M", -12.5},
    };
    for (const Case& c : cases) {
        GpsFix fix = filled_fix();
        EXPECT_GT(parse(sentence(c.body), fix), 0) << c.body;
        EXPECT_EQ(fix.altitude, c.altitude) << c.body;
    }
}

TEST(GgaRules, CoordinatesAndHemispheres)
{
    struct Case {
        const char* lat;
        const char* ns;
        const char* lon;
        const char* ew;
        double latitude;
        double longitude;
    };
    const Case cases[] = {
        {"3351.2000", "S", "07020.0000", "W", -33.853333, -70.333333},
        {"3351.2000", "s", "07020.0000", "w", -33.853333, -70.333333},
        {"0000.0000", "N", "00000.0000", "E", 0.0, 0.0},
        {"4807.038", "N", "01131.000", "E", 48.1173, 11.516667},          // 8 and 9 characters
        {"4807.03", "N", "1131.000", "E", 10.5, 11.516667},                 // 7 characters keep the last
        {"4807.0380123", "N", "01131.0000123", "E", 48 + 7.0380123 / 60, 11 + 31.0000123 / 60},
        {"12345678", "N", "123456789", "W", 0.0, -0.0},                      // no point at index 4 or 5
        {"", "", "", "", 10.5, -20.25},
    };
    for (const Case& c : cases) {
        GpsFix fix = filled_fix();
        const std::string body = std::string("GPGGA,123519.000,") + c.lat + "," + c.ns + "," + c.lon + "," + c.ew +
                                 ",1,08,0.9,545.4,M,46.9,M,,";
        EXPECT_GT(parse(sentence(body), fix), 0) << body;
        EXPECT_NEAR(fix.latitude, c.latitude, 5e-7) << body;
        EXPECT_NEAR(fix.longitude, c.longitude, 5e-7) << body;
    }
}

TEST(TimeField, DigitsAfterThePointAreAFraction)
{
    struct Case {
        const char* time;
        int hour, minute, second, millisecond;
    };
    const Case cases[] = {
        {"123519.4", 12, 35, 19, 400},      {"123519.42", 12, 35, 19, 420},  {"123519.05", 12, 35, 19, 50},
        {"123519.250", 12, 35, 19, 250},    {"123519.4200", 12, 35, 19, 420}, {"123519.4205", 12, 35, 19, 421},
        {"123519.42049", 12, 35, 19, 420},  {"123519.9999", 12, 35, 19, 999}, {"000231.099", 0, 2, 31, 99},
        {"123519", 12, 35, 19, 0},          {"235960.00", 23, 59, 60, 0},     {"000000.000", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (const char* kind : {"GPGGA", "GPRMC"}) {
            GpsFix fix = filled_fix();
            const std::string body = std::string(kind) + "," + c.time +
                                     (kind[2] == 'G' ? ",4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"
                                                     : ",A,4916.45,N,12311.12,W,000.5,054.7,191124,,");
            EXPECT_GT(parse(sentence(body), fix), 0) << body;
            EXPECT_EQ(fix.hour, c.hour) << body;
            EXPECT_EQ(fix.minute, c.minute) << body;
            EXPECT_EQ(fix.second, c.second) << body;
            EXPECT_EQ(fix.millisecond, c.millisecond) << body;
        }
    }
}

// A build in 2026 believes no receiver date before that day, nor one more
// than 19 years after it.
constexpr CivilDate build_2026{2026, 12, 13};

TEST(RmcDate, CenturyWindowAndOneWeekRolloverAtMost)
{
    using R = DateRollover;
    struct Case {
        const char* ddmmyy;
        CivilDate build;
        std::optional<ReceiverDate> date;
    };
    const Case cases[] = {
        {"131226", build_2026, ReceiverDate{{2026, 12, 13}, R::none}},
        {"010145", build_2026, ReceiverDate{{2045, 1, 1}, R::none}},
        {"311245", build_2026, ReceiverDate{{2045, 12, 31}, R::none}},
        // Before the build: one rollover of 1024 weeks undone.
        {"121226", build_2026, ReceiverDate{{2046, 7, 28}, R::undone}},
        {"220899", {2019, 4, 1}, ReceiverDate{{2019, 4, 7}, R::undone}},  // the rollover fault of April 2019
        {"290224", build_2026, ReceiverDate{{2043, 10, 15}, R::undone}},  // 29 February of a leap year
        {"290407", build_2026, ReceiverDate{{2026, 12, 13}, R::undone}},  // 2007, one rollover back from today
        // More than one rollover back is not moved on twice (to 2038 for
        // 1999): it stays as received, marked as not to be used.
        {"220899", build_2026, ReceiverDate{{1999, 8, 22}, R::too_old}},
        {"050180", {2019, 4, 1}, ReceiverDate{{1980, 1, 5}, R::too_old}},  // a cold start's 1980
        {"191194", build_2026, ReceiverDate{{1994, 11, 19}, R::too_old}},
        {"290223", build_2026, std::nullopt},
        {"320899", build_2026, std::nullopt},
        {"221399", build_2026, std::nullopt},
        {"000199", build_2026, std::nullopt},
        {"2208-1", build_2026, std::nullopt},
        {"22089", build_2026, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto date = nmea_rmc_date(c.ddmmyy, c.build);
        ASSERT_EQ(date.has_value(), c.date.has_value()) << c.ddmmyy;
        if (date) {
            EXPECT_EQ(date->date, c.date->date) << c.ddmmyy;
            EXPECT_EQ(date->rollover, c.date->rollover) << c.ddmmyy;
        }
    }
    // Whatever the two digits, the year lands in the window, and a date
    // that is used is never before the build.
    for (int yy = 0; yy < 100; ++yy) {
        char field[8];
        std::snprintf(field, sizeof field, "0101%02d", yy);
        const auto date = nmea_rmc_date(field, build_2026);
        ASSERT_TRUE(date) << field;
        if (date->rollover != DateRollover::too_old)
            EXPECT_GE(days_from_civil(date->date), days_from_civil(build_2026)) << field;
        EXPECT_LE(date->date.year, 2046) << field;
    }
}

TEST(RmcRules, OnlyAValidStatusGivesTheDateOfItsSecond)
{
    GpsFix fix = filled_fix();
    // A date this side of the build year, so that no rollover moves it.
    EXPECT_EQ(parse(sentence("GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191144,020.3,E"), fix), PARSE_RMC);
    EXPECT_EQ(fix.year, 2044);
    EXPECT_EQ(fix.month, 11);
    EXPECT_EQ(fix.day, 19);
    EXPECT_EQ(fix.hour, 22);
    EXPECT_EQ(fix.minute, 54);
    EXPECT_EQ(fix.second, 46);
    EXPECT_EQ(fix.millisecond, 0);
    EXPECT_EQ(fix.date_second_of_day, (22 * 60 + 54) * 60 + 46);
    // The position and fix quality of an RMC are not used.
    EXPECT_EQ(fix.latitude, 10.5);
    EXPECT_EQ(fix.quality, 2);

    // Status V (a cold start), navigational status V (NMEA 4.10) and a
    // broken date field carry the time only.
    for (const char* body : {"GPRMC,235946.005,V,8960.000000,N,00000.000000,E,0.000,0.00,050180,,,N",
                             "GNRMC,000231.099,A,4829.0005,N,00022.0015,E,0.15,212.28,220844,,,A,V",
                             "GNRMC,000231.099,A,4829.0005,N,00022.0015,E,0.15,212.28,220844,,,A,v",
                             "GPRMC,000231.099,A,4829.0005,N,00022.0015,E,0.15,212.28,2208-1,,,A",
                             "GPRMC,000231.099,,4829.0005,N,00022.0015,E,0.15,212.28,220844,,,A"}) {
        GpsFix kept = filled_fix();
        kept.date_second_of_day = 3723;
        EXPECT_GT(parse(sentence(body), kept), 0) << body;
        EXPECT_EQ(kept.year, 2020) << body;
        EXPECT_EQ(kept.day, 6) << body;
        EXPECT_EQ(kept.date_second_of_day, 3723) << body;
        EXPECT_NE(kept.hour, 1) << body;
    }
}

TEST(RmcRules, LongerSentencesOfNmea410DecodeTheSame)
{
    // Navigational status safe, caution, unsafe or absent: the date stands.
    for (const char* body : {"GNRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191144,020.3,E,A,S",
                             "GNRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191144,020.3,E,D,C",
                             "GNRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191144,020.3,E,A,U",
                             "GNRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191144,020.3,E,A,",
                             "GNRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191144,020.3,E,A,S,extra"}) {
        GpsFix fix = filled_fix();
        EXPECT_EQ(parse(sentence(body), fix), PARSE_RMC) << body;
        EXPECT_EQ(fix.year, 2044) << body;
        EXPECT_EQ(fix.day, 19) << body;
        EXPECT_EQ(fix.second, 46) << body;
    }
    // GGA is unchanged by it: fields after the station id are not read.
    GpsFix fix = filled_fix();
    EXPECT_EQ(parse(sentence("GNGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,0000,x"), fix),
              PARSE_GGA);
    EXPECT_EQ(fix.satellites, 8);
    EXPECT_EQ(fix.altitude, 545.4);
}

TEST(TalkerSystems, EverySatelliteTalkerAndNoOther)
{
    const struct {
        const char* talker;
        unsigned system;
    } cases[] = {{"GP", gnss_gps},    {"gp", gnss_gps},     {"GL", gnss_glonass}, {"GA", gnss_galileo},
                 {"GB", gnss_beidou}, {"BD", gnss_beidou},  {"GQ", gnss_qzss},    {"GI", gnss_navic},
                 {"GN", gnss_combined}, {"Gn", gnss_combined}, {"II", 0},          {"WI", 0},
                 {"HC", 0},           {"GPS", 0},           {"G", 0},             {"", 0},
                 {"PG", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(nmea_talker_system(c.talker), c.system) << c.talker;
}

TEST(FixDate, TheDateOfTheFixsOwnSecond)
{
    struct Case {
        const char* what;
        int date_second_of_day;  // of the RMC that gave 2024-12-31
        int hour, minute, second;
        std::optional<CivilDate> date;
    };
    const Case cases[] = {
        {"same second", 86399, 23, 59, 59, CivilDate{2024, 12, 31}},
        {"a second later, over midnight", 86399, 0, 0, 0, CivilDate{2025, 1, 1}},
        {"after a leap second", 86400, 0, 0, 0, CivilDate{2025, 1, 1}},
        {"a minute later", 43200, 12, 1, 0, CivilDate{2024, 12, 31}},
        {"a minute and a second later", 43200, 12, 1, 1, std::nullopt},
        {"an earlier time of day", 43200, 11, 59, 59, std::nullopt},
        {"half a day later over midnight", 86000, 10, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        GpsFix fix{};
        fix.year = 2024;
        fix.month = 12;
        fix.day = 31;
        fix.date_second_of_day = c.date_second_of_day;
        fix.hour = static_cast<std::uint8_t>(c.hour);
        fix.minute = static_cast<std::uint8_t>(c.minute);
        fix.second = static_cast<std::uint8_t>(c.second);
        const auto date = gps_fix_date(fix);
        ASSERT_EQ(date.has_value(), c.date.has_value()) << c.what;
        if (date) {
            EXPECT_TRUE(*date == *c.date) << c.what;
        }
    }
    EXPECT_FALSE(gps_fix_date(GpsFix{}));
}

TEST(NewSecond, GgaThenRmcOfOneSecond)
{
    GpsFix fix{};  // minute 0, second 0: 12:00:00 would be "the same second"
    EXPECT_EQ(parse(sentence("GPGGA,120001.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), fix), PARSE_GGA);
    EXPECT_EQ(parse(sentence("GPRMC,120001.00,A,4807.0380,N,01131.0000,E,0.0,0.0,010125,,"), fix), PARSE_SAME_SECOND);
    EXPECT_EQ(parse(sentence("GPRMC,120002.00,A,4807.0380,N,01131.0000,E,0.0,0.0,010125,,"), fix), PARSE_RMC);
    EXPECT_EQ(parse(sentence("GPGGA,120002.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), fix), PARSE_SAME_SECOND);
    // Only minute and second count: the next hour's same minute:second is "same".
    EXPECT_EQ(parse(sentence("GPGGA,130002.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), fix), PARSE_SAME_SECOND);
    EXPECT_EQ(fix.hour, 13);
    // A rejected sentence in between changes nothing.
    EXPECT_EQ(parse(sentence("GPGGA,130003.00,4807.0380,N,01131.0000,E,1,8,0.9,545.4,M,46.9,M,,"), fix), PARSE_REJECTED);
    EXPECT_EQ(parse(sentence("GPRMC,130003.00,A,4807.0380,N,01131.0000,E,0.0,0.0,010125,,"), fix), PARSE_RMC);
}

TEST(SirfCommands, CarryTheirOwnChecksums)
{
    EXPECT_EQ(std::string(nmea_sirf_gga_rate_command), "$PSRF103,00,00,01,01*25\r\n");
    EXPECT_EQ(std::string(nmea_sirf_rmc_rate_command), "$PSRF103,04,00,01,01*21\r\n");
    EXPECT_EQ(sentence("PSRF103,00,00,01,01") + "\n", nmea_sirf_gga_rate_command);
    EXPECT_EQ(sentence("PSRF103,04,00,01,01") + "\n", nmea_sirf_rmc_rate_command);
}

}  // namespace
