// nmea: the checksum test, field splitting and the GGA, RMC, GNS and ZDA decoders.
#include "gps/nmea.h"

#include "core/build_date.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Fields = std::vector<std::string_view>;

// The leading integer of text, as atoi reads it (leading blanks and a sign;
// no number gives 0), saturated to int.
int leading_integer(std::string_view text)
{
    const std::string copy(text);
    const long v = std::strtol(copy.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// The leading decimal number of text, as atof reads it but always with a
// point: receivers send points whatever the user's locale is.
double leading_decimal(std::string_view text)
{
    const std::string copy(text);
    return g_ascii_strtod(copy.c_str(), nullptr);
}

template <typename T>
void store(T& field, int value)
{
    gps_fix_field_store(field, static_cast<T>(value));
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int two_digits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

struct TimeOfDay {
    int hour, minute, second, millisecond;
};

// hhmmss, or hhmmss. with 1 or more digits: the digits are a fraction of the
// second, so ".4" and ".4000" are both 400 ms. Beyond milliseconds they are
// rounded, up to 999 at most: a carry into the next second would change
// the time the sentence is about. Second 60 is a leap second.
std::optional<TimeOfDay> decode_time(std::string_view field)
{
    if (field.size() < 6 || !all_digits(field.substr(0, 6)))
        return std::nullopt;
    TimeOfDay t{two_digits(field, 0), two_digits(field, 2), two_digits(field, 4), 0};
    if (t.hour > 23 || t.minute > 59 || t.second > 60)
        return std::nullopt;
    if (field.size() == 6)
        return t;
    const std::string_view fraction = field.substr(7);
    if (field[6] != '.' || fraction.empty() || !all_digits(fraction))
        return std::nullopt;
    int ms = 0;
    for (std::size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (fraction.size() > 3 && fraction[3] >= '5')
        ms = std::min(ms + 1, 999);
    t.millisecond = ms;
    return t;
}

void store_time(const TimeOfDay& t, GpsFix& fix)
{
    store(fix.hour, t.hour);
    store(fix.minute, t.minute);
    store(fix.second, t.second);
    store(fix.millisecond, t.millisecond);
}

// ddmm.mmmm or dddmm.mmmm with its hemisphere letter. Fewer than 8
// characters (an empty field among them) keep the last position.
void decode_coordinate(std::string_view coordinate, std::string_view hemisphere, char negative, double& out)
{
    if (coordinate.size() < 8)
        return;
    double value = 0;
    if (coordinate[4] == '.')
        value = leading_integer(coordinate.substr(0, 2)) +
                leading_decimal(coordinate.substr(2)) * 0.016666666666666666;
    if (coordinate[5] == '.')
        value = leading_integer(coordinate.substr(0, 3)) +
                leading_decimal(coordinate.substr(3)) * 0.016666666666666666;
    if (!hemisphere.empty() && g_ascii_tolower(hemisphere[0]) == g_ascii_tolower(negative))
        value = -value;
    gps_fix_field_store(out, value);
}

// $GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*hh
//   0    1          2         3 4          5 6 7  8   9     10 11  12 13 14
// time, latitude, hemisphere, longitude, hemisphere, quality, satellites,
// HDOP, altitude, unit, geoidal separation, unit, DGPS age, DGPS station.
bool decode_gga(const Fields& f, GpsFix& fix)
{
    if (f.size() < 9)
        return false;
    const auto time = decode_time(f[1]);
    if (!time || f[6].size() != 1 || f[7].size() != 2)
        return false;
    const int quality = leading_integer(f[6]);
    store(fix.quality, quality == 0 ? -1 : quality);
    store(fix.fix_from, static_cast<int>(FixFrom::gga));
    store(fix.satellites, leading_integer(f[7]));
    store_time(*time, fix);
    if (f.size() >= 12 && !f[11].empty())
        gps_fix_field_store(fix.altitude, leading_decimal(f[9]));
    decode_coordinate(f[2], f[3], 'S', fix.latitude);
    decode_coordinate(f[4], f[5], 'W', fix.longitude);
    return true;
}

// The fix quality (GGA's numbers) a mode indicator of RMC or GNS stands
// for: A autonomous, D differential, P precise, R RTK, F float RTK,
// E estimated, M manual, S simulator; N (no fix) and anything else none.
std::optional<int> mode_quality(char mode)
{
    switch (g_ascii_toupper(mode)) {
    case 'A': return 1;
    case 'D': return 2;
    case 'P': return 3;
    case 'R': return 4;
    case 'F': return 5;
    case 'E': return 6;
    case 'M': return 7;
    case 'S': return 8;
    default: return std::nullopt;
    }
}

void store_date(const ReceiverDate& received, const TimeOfDay& time, bool from_zda, GpsFix& fix)
{
    const CivilDate& date = received.date;
    store(fix.year, date.year);
    store(fix.month, date.month);
    store(fix.day, date.day);
    store(fix.date_rollover, static_cast<int>(received.rollover));
    store(fix.date_second_of_day, (time.hour * 60 + time.minute) * 60 + time.second);
    store(fix.date_from_zda, from_zda ? 1 : 0);
}

int second_of_day(const TimeOfDay& time)
{
    return (time.hour * 60 + time.minute) * 60 + time.second;
}

// $GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E,A*hh
//   0    1         2 3       4 5        6 7     8     9      10    11 12
// time, status, position, speed, course, date (ddmmyy), variation, mode
// (NMEA 2.3 on). Status V (no fix, a cold start's 050180) gives the time
// but no date; so does navigational status V, which NMEA 4.10 adds after
// the mode (field 13). For a receiver without GGA or GNS the status and
// the mode give the fix.
bool decode_rmc(const Fields& f, GpsFix& fix, FixFrom from)
{
    const auto time = decode_time(f[1]);
    if (!time || f.size() < 10 || f[9].size() != 6)
        return false;
    const bool zda_dated = gps_fix_field_load(fix.date_from_zda) != 0 && gps_fix_field_load(fix.year) != 0 &&
                           gps_fix_field_load(fix.date_second_of_day) == second_of_day(*time);
    store_time(*time, fix);
    const bool navigable = f.size() < 14 || f[13].empty() || g_ascii_toupper(f[13][0]) != 'V';
    const bool valid = !f[2].empty() && g_ascii_toupper(f[2][0]) == 'A' && navigable;
    store(fix.rmc_void, valid ? 0 : 1);
    const auto date = valid ? nmea_rmc_date(f[9], program_build_date()) : std::nullopt;
    if (date && !zda_dated)
        store_date(*date, *time, false, fix);

    const bool has_mode = f.size() >= 13 && !f[12].empty();
    if (from == FixFrom::rmc_mode || from == FixFrom::rmc_status) {
        std::optional<int> quality;
        if (has_mode)
            quality = valid ? mode_quality(f[12][0]) : std::nullopt;
        else if (from == FixFrom::rmc_status)
            quality = valid ? std::optional<int>(1) : std::nullopt;
        // Without a mode indicator under the mode rule, the fix is left as it is.
        if (has_mode || from == FixFrom::rmc_status) {
            store(fix.quality, quality.value_or(-1));
            store(fix.fix_from, static_cast<int>(has_mode ? FixFrom::rmc_mode : FixFrom::rmc_status));
        }
        if (valid) {
            decode_coordinate(f[3], f[4], 'S', fix.latitude);
            decode_coordinate(f[5], f[6], 'W', fix.longitude);
        }
    }
    return true;
}

// $GNGNS,123519.00,4807.038,N,01131.000,E,AAN,14,0.9,545.4,46.9,,,V*hh
//   0    1         2        3 4         5 6   7  8   9     10  11 12 13
// time, position, one mode indicator per system (GPS, GLONASS, Galileo,
// BeiDou, QZSS, NavIC), satellites used, HDOP, altitude, geoidal
// separation, DGPS age and station, navigational status (NMEA 4.10). The
// fix is the best any system has; N for all of them is none.
bool decode_gns(const Fields& f, GpsFix& fix, FixFrom from)
{
    const auto time = decode_time(f[1]);
    if (!time || f.size() < 13 || f[6].empty() || f[7].empty() || f[7].size() > 3 || !all_digits(f[7]))
        return false;
    store_time(*time, fix);
    if (from == FixFrom::gga)
        return true;
    // The order of preference among the systems' modes.
    static constexpr int preferred[] = {4, 5, 3, 2, 1, 6, 7, 8};
    int quality = -1;
    for (const int q : preferred)
        if (std::any_of(f[6].begin(), f[6].end(), [q](char c) { return mode_quality(c) == q; })) {
            quality = q;
            break;
        }
    store(fix.quality, quality);
    store(fix.satellites, std::min(leading_integer(f[7]), 255));
    store(fix.fix_from, static_cast<int>(FixFrom::gns));
    if (!f[9].empty())
        gps_fix_field_store(fix.altitude, leading_decimal(f[9]));
    decode_coordinate(f[2], f[3], 'S', fix.latitude);
    decode_coordinate(f[4], f[5], 'W', fix.longitude);
    return true;
}

// $GPZDA,201530.00,04,07,2002,00,00*hh
//   0    1         2  3  4    5  6
// time, day, month, four-digit year, local zone hours and minutes (not
// the clock's business). A date that is no real one gives the time alone.
bool decode_zda(const Fields& f, GpsFix& fix)
{
    const auto time = decode_time(f[1]);
    if (!time || f.size() < 5)
        return false;
    store_time(*time, fix);
    if (const auto date = nmea_zda_date(f[2], f[3], f[4], program_build_date()))
        store_date(*date, *time, true, fix);
    return true;
}

// Lower-cased copy of at most n bytes of s. Text that is not valid UTF-8
// (receivers send ASCII, noise sends anything) is lower-cased as ASCII.
std::string lower_prefix(const char* s, std::size_t n)
{
    const std::size_t len = strnlen(s, n);
    const auto signed_len = static_cast<gssize>(len);
    gchar* lowered = g_utf8_validate(s, signed_len, nullptr) ? g_utf8_strdown(s, signed_len)
                                                             : g_ascii_strdown(s, signed_len);
    std::string copy(lowered);
    g_free(lowered);
    return copy;
}

}  // namespace

ReceiverDate nmea_receiver_date(const CivilDate& received, const CivilDate& build_date)
{
    constexpr std::int64_t rollover_days = 1024 * 7;
    const std::int64_t days = days_from_civil(received);
    const std::int64_t floor = days_from_civil(build_date);
    if (days >= floor)
        return {received, DateRollover::none};
    // More than one rollover back is no counter that wrapped once but a
    // receiver that has lost the date: moving it on twice overshoots.
    if (days + rollover_days < floor)
        return {received, DateRollover::too_old};
    return {civil_from_days(days + rollover_days), DateRollover::undone};
}

std::optional<ReceiverDate> nmea_rmc_date(std::string_view ddmmyy, const CivilDate& build_date)
{
    if (ddmmyy.size() != 6 || !all_digits(ddmmyy))
        return std::nullopt;
    // The century that puts the year from 80 before to 19 after the build.
    const int yy = two_digits(ddmmyy, 4);
    int year = build_date.year - 80 + ((yy - (build_date.year - 80)) % 100 + 100) % 100;
    CivilDate date{year, two_digits(ddmmyy, 2), two_digits(ddmmyy, 0)};
    if (!civil_date_valid(date))
        return std::nullopt;
    return nmea_receiver_date(date, build_date);
}

std::optional<ReceiverDate> nmea_zda_date(std::string_view dd, std::string_view mm, std::string_view yyyy,
                                          const CivilDate& build_date)
{
    if (dd.size() != 2 || mm.size() != 2 || yyyy.size() != 4 || !all_digits(dd) || !all_digits(mm) ||
        !all_digits(yyyy))
        return std::nullopt;
    const int year = leading_integer(yyyy);
    if (year < build_date.year - 80)
        return std::nullopt;
    if (year > build_date.year + 19) {
        const CivilDate date{year, two_digits(mm, 0), two_digits(dd, 0)};
        return civil_date_valid(date) ? std::optional(ReceiverDate{date, DateRollover::none}) : std::nullopt;
    }
    const std::string ddmmyy = std::string(dd) + std::string(mm) + std::string(yyyy.substr(2));
    return nmea_rmc_date(ddmmyy, build_date);
}

std::vector<std::string_view> nmea_split_fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

unsigned nmea_talker_system(std::string_view talker)
{
    struct System {
        const char* talker;
        unsigned bit;
    };
    static constexpr System systems[] = {
        {"gp", gnss_gps},   {"gl", gnss_glonass}, {"ga", gnss_galileo}, {"gb", gnss_beidou},
        {"bd", gnss_beidou}, {"gq", gnss_qzss},   {"gi", gnss_navic},   {"gn", gnss_combined},
    };
    if (talker.size() != 2)
        return 0;
    for (const System& s : systems)
        if (g_ascii_tolower(talker[0]) == s.talker[0] && g_ascii_tolower(talker[1]) == s.talker[1])
            return s.bit;
    return 0;
}

bool prefix_equal_nocase(const char* a, const char* b, std::size_t n)
{
    return std::strncmp(lower_prefix(a, n).c_str(), lower_prefix(b, n).c_str(), n) == 0;
}

bool nmea_checksum_ok(const char* sentence)
{
    if (sentence[0] != '$')
        return false;
    unsigned char sum = 0;
    const char* p = sentence + 1;
    for (; *p != '\0' && *p != '*'; ++p)
        sum ^= static_cast<unsigned char>(*p);
    if (*p != '*')
        return true;
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", sum);
    // p[2] exists whenever p[1] is not the terminator.
    return p[1] != '\0' && g_ascii_tolower(p[1]) == g_ascii_tolower(expected[0]) &&
           g_ascii_tolower(p[2]) == g_ascii_tolower(expected[1]);
}

int nmea_parse_sentence(const char* sentence, std::size_t /*length*/, GpsFix& fix, FixFrom from)
{
    const std::uint8_t minute_before = gps_fix_field_load(fix.minute);
    const std::uint8_t second_before = gps_fix_field_load(fix.second);

    if (!nmea_checksum_ok(sentence))
        return PARSE_BAD_CHECKSUM;

    const Fields fields = nmea_split_fields(sentence);
    if (fields.size() < 5)
        return PARSE_REJECTED;

    // "$", a two-letter talker, the sentence type.
    const std::string_view identifier = fields[0];
    if (identifier.size() != 6 || nmea_talker_system(identifier.substr(1, 2)) == 0)
        return PARSE_REJECTED;
    const std::string type(identifier.substr(3));
    int decoded;
    if (prefix_equal_nocase(type.c_str(), "GGA", 4))
        decoded = decode_gga(fields, fix) ? PARSE_GGA : PARSE_REJECTED;
    else if (prefix_equal_nocase(type.c_str(), "RMC", 4))
        decoded = decode_rmc(fields, fix, from) ? PARSE_RMC : PARSE_REJECTED;
    else if (prefix_equal_nocase(type.c_str(), "GNS", 4))
        decoded = decode_gns(fields, fix, from) ? PARSE_GNS : PARSE_REJECTED;
    else if (prefix_equal_nocase(type.c_str(), "ZDA", 4))
        decoded = decode_zda(fields, fix) ? PARSE_ZDA : PARSE_REJECTED;
    else
        return PARSE_REJECTED;
    if (decoded == PARSE_REJECTED)
        return PARSE_REJECTED;

    if (gps_fix_field_load(fix.minute) == minute_before && gps_fix_field_load(fix.second) == second_before)
        return PARSE_SAME_SECOND;
    return decoded;
}
