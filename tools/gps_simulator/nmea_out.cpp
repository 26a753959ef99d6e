// nmea_out: GGA and RMC bodies in the layouts real receivers use.
#include "nmea_out.h"

#include <cstdio>
#include <ctime>

namespace {

// hhmmss with decimals zero digits after a point: the sentence is about the
// whole second.
std::string time_field(const std::tm& utc, int decimals)
{
    // Only whole hours, minutes and seconds are formatted; the fraction is padded afterwards.
    char text[40];
    std::snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string field = text;
    // Example: decimals 2 at 12:35:19 gives "123519.00"; the fractional digits are always zeros.
    if (decimals > 0)
        field += "." + std::string(static_cast<std::size_t>(decimals), '0');
    return field;
}

std::string date_field(const std::tm& utc, const std::string& fixed)
{
    // A fixed date from the settings is sent exactly as given, without checking it.
    if (!fixed.empty())
        return fixed;
    char text[40];
    // tm_mon counts from 0 and tm_year from 1900. Example: 1 January 2006 has tm_mday 1, tm_mon 0
    // and tm_year 106, which gives "010106".
    std::snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return text;
}

// $GPGGA,hhmmss.ss,lat,N,lon,E,quality,satellites,hdop,altitude,M,geoid,M,,
std::string gga_body(const SimSettings& s, const std::string& talker, const std::tm& utc)
{
    char numbers[40];
    // Satellites are padded to two digits, so 8 becomes "08". HDOP 0.9 and geoid separation 46.9
    // are constants.
    std::snprintf(numbers, sizeof numbers, "%d,%02d", s.quality, s.satellites);
    return talker + "GGA," + time_field(utc, s.decimals) + "," + s.position + "," + numbers + ",0.9," + s.altitude +
           ",M,46.9,M,,";
}

// $GPRMC,hhmmss.ss,status,lat,N,lon,E,speed,course,ddmmyy,,,mode
std::string rmc_body(const SimSettings& s, const std::string& talker, const std::tm& utc)
{
    // Quality 0 means no fix, which sends status V and mode N instead of A twice.
    const bool fix = s.quality != 0;
    return talker + "RMC," + time_field(utc, s.decimals) + (fix ? ",A," : ",V,") + s.position + ",0.0,0.0," +
           date_field(utc, s.date) + ",,," + (fix ? "A" : "N");
}

}  // namespace

std::string nmea_checksum_hex(std::string_view body)
{
    // XORs every body byte as unsigned char; the result fits in one byte, so it always prints as
    // exactly two hex digits. Example: the body "A" (0x41) gives "41".
    unsigned sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return hex;
}

std::string nmea_sentence(std::string_view body)
{
    return "$" + std::string(body) + "*" + nmea_checksum_hex(body) + "\r\n";
}

std::vector<std::string> nmea_bodies_for_second(const SimSettings& settings, std::int64_t unix_second)
{
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < settings.talkers.size(); ++i) {
        // Only talkers after the first are shifted by the skew, while the UTC offset applies to
        // all of them. Example: talkers GP,GN with skew 1 at second t: GP carries t+offset and GN
        // carries t+offset+1.
        const std::int64_t skew = i == 0 ? 0 : settings.talker_skew_s;
        const auto t = static_cast<std::time_t>(unix_second + settings.utc_offset_s + skew);
        std::tm utc{};
        gmtime_r(&t, &utc);
        // Any kind other than gga is built as RMC, and it is skipped while RMC is disabled.
        for (const SentenceKind kind : settings.order) {
            if (kind == SentenceKind::gga)
                bodies.push_back(gga_body(settings, settings.talkers[i], utc));
            else if (settings.rmc_enabled)
                bodies.push_back(rmc_body(settings, settings.talkers[i], utc));
        }
    }
    // Extras are appended once after all talkers, not repeated for each talker.
    bodies.insert(bodies.end(), settings.extras.begin(), settings.extras.end());
    return bodies;
}

std::vector<std::string> nmea_busy_filler(int bytes)
{
    static const char* const talkers[] = {"GP", "GL", "GA", "GB"};
    std::vector<std::string> bodies;
    int total = 0;
    // The running total counts whole framed sentences, including $, *hh and CR LF. When bytes is 0
    // or negative, the loop never runs and the result is empty.
    for (int i = 0; total < bytes; ++i) {
        // group numbers the sentences 1 to 4 within a set of four, and the talker changes after
        // every four sentences, cycling GP, GL, GA, GB.
        const int group = i % 4;
        char body[120];
        // Four satellites a sentence: number, elevation, azimuth, C/N0.
        std::snprintf(body, sizeof body, "%sGSV,4,%d,16,%02d,%02d,%03d,%02d,%02d,%02d,%03d,%02d,%02d,%02d,%03d,%02d,%02d,%02d,%03d,%02d",
                      talkers[i / 4 % 4], group + 1, 1 + group * 4, 10 + group, 40 * group, 30 + group, 2 + group * 4,
                      20 + group, 90 + group, 35, 3 + group * 4, 50, 180 + group, 40, 4 + group * 4, 70, 270, 45);
        bodies.emplace_back(body);
        total += static_cast<int>(nmea_sentence(body).size());
    }
    // The last one past the share is dropped: the line stays under it.
    if (total > bytes && !bodies.empty())
        bodies.pop_back();
    return bodies;
}
