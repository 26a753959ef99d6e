// nmea: the checksum test, field splitting and the GGA and RMC decoders.
#include "gps/nmea.h"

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

Fields split_fields(std::string_view text)
{
    Fields fields;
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

template <typename T>
void store(T& field, int value)
{
    gps_fix_field_store(field, static_cast<T>(value));
}

// hhmmss.sss: the digits after the point are taken as a number, so two
// decimals give hundredths in the millisecond field, as received.
void decode_time(std::string_view field, GpsFix& fix)
{
    store(fix.hour, leading_integer(field.substr(0, 2)));
    store(fix.minute, leading_integer(field.substr(2, 2)));
    store(fix.second, leading_integer(field.substr(4, 2)));
    store(fix.millisecond, leading_integer(field.substr(7)));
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
    if (f[1].size() < 9 || f[6].size() != 1 || f[7].size() != 2)
        return false;
    const int quality = leading_integer(f[6]);
    store(fix.quality, quality == 0 ? -1 : quality);
    store(fix.satellites, leading_integer(f[7]));
    decode_time(f[1], fix);
    if (f.size() >= 12 && !f[11].empty())
        gps_fix_field_store(fix.altitude, leading_decimal(f[9]));
    decode_coordinate(f[2], f[3], 'S', fix.latitude);
    decode_coordinate(f[4], f[5], 'W', fix.longitude);
    return true;
}

// $GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E*hh
//   0    1         2 3       4 5        6 7     8     9      10    11
// time, status, position, speed, course, date (ddmmyy), variation.
bool decode_rmc(const Fields& f, GpsFix& fix)
{
    if (f[1].size() < 9 || f.size() < 10 || f[9].size() != 6)
        return false;
    store(fix.day, leading_integer(f[9].substr(0, 2)));
    store(fix.month, leading_integer(f[9].substr(2, 2)));
    store(fix.year, 2000 + leading_integer(f[9].substr(4, 2)));
    decode_time(f[1], fix);
    store(fix.date_second_of_day, (fix.hour * 60 + fix.minute) * 60 + fix.second);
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

int nmea_parse_sentence(const char* sentence, std::size_t /*length*/, GpsFix& fix)
{
    const std::uint8_t minute_before = gps_fix_field_load(fix.minute);
    const std::uint8_t second_before = gps_fix_field_load(fix.second);

    if (!nmea_checksum_ok(sentence))
        return PARSE_BAD_CHECKSUM;

    const Fields fields = split_fields(sentence);
    if (fields.size() < 9)
        return PARSE_REJECTED;

    const std::string identifier(fields[0]);
    int decoded;
    if (prefix_equal_nocase(identifier.c_str(), "$GPGGA", 7))
        decoded = decode_gga(fields, fix) ? PARSE_GGA : PARSE_REJECTED;
    else if (prefix_equal_nocase(identifier.c_str(), "$GPRMC", 7))
        decoded = decode_rmc(fields, fix) ? PARSE_RMC : PARSE_REJECTED;
    else
        return PARSE_REJECTED;
    if (decoded == PARSE_REJECTED)
        return PARSE_REJECTED;

    if (gps_fix_field_load(fix.minute) == minute_before && gps_fix_field_load(fix.second) == second_before)
        return PARSE_SAME_SECOND;
    return decoded;
}
