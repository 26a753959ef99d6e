// nmea: decoding of the time and fix sentences (GGA, RMC, GNS, ZDA) of any
// satellite system into GpsFix.
#pragma once

#include "core/gps_fix.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

inline constexpr int PARSE_GGA = 1;            // GGA of a new minute or second
inline constexpr int PARSE_RMC = 2;            // RMC of a new minute or second
inline constexpr int PARSE_GNS = 3;            // GNS of a new minute or second
inline constexpr int PARSE_ZDA = 4;            // ZDA of a new minute or second
inline constexpr int PARSE_REJECTED = -1;      // other sentence or talker, too few fields, a field of the wrong length
inline constexpr int PARSE_SAME_SECOND = -2;   // decoded, but the same minute and second as before
inline constexpr int PARSE_BAD_CHECKSUM = -3;  // no leading $, or the checksum does not match

// A sentence that starts a new second's group: it is observed, and may
// serve a pending correction.
inline bool nmea_new_second(int decoded)
{
    return decoded == PARSE_GGA || decoded == PARSE_RMC || decoded == PARSE_GNS || decoded == PARSE_ZDA;
}

// Which sentences give the fix's quality (and, GNS, its satellites). GGA
// always does; the others only for receivers that send no GGA.
enum class FixFrom : std::uint8_t {
    gga,         // GGA only
    gns,         // no GGA: GNS's mode indicators too
    rmc_mode,    // neither: RMC's status with its mode indicator (NMEA 2.3)
    rmc_status,  // neither for a while: RMC's status alone (no mode indicator)
};

// The rate commands sent to the receiver at open: GGA, then RMC, once a second.
inline constexpr const char nmea_sirf_gga_rate_command[] = "$PSRF103,00,00,01,01*25\r\n";
inline constexpr const char nmea_sirf_rmc_rate_command[] = "$PSRF103,04,00,01,01*21\r\n";

// The satellite systems, one bit each; a talker names one of them, or the
// receiver's combined solution.
inline constexpr unsigned gnss_gps = 1u << 0;       // GP
inline constexpr unsigned gnss_glonass = 1u << 1;   // GL
inline constexpr unsigned gnss_galileo = 1u << 2;   // GA
inline constexpr unsigned gnss_beidou = 1u << 3;    // GB, BD
inline constexpr unsigned gnss_qzss = 1u << 4;      // GQ
inline constexpr unsigned gnss_navic = 1u << 5;     // GI
inline constexpr unsigned gnss_combined = 1u << 6;  // GN

// The system bit of a talker (either case); 0 for a talker that is not a
// satellite system's (instruments' II, WI, HC, three letters, ...).
unsigned nmea_talker_system(std::string_view talker);

// sentence: from the $ to the CR, ended by a zero byte (the text stops at
// the first zero byte). length is not used. GGA, RMC, GNS and ZDA of every
// satellite system's talker are decoded alike; a rejected sentence leaves
// fix unchanged. All four give the time of day; RMC and ZDA the date (ZDA's
// is kept over an RMC's of the same second); from says which give the fix.
int nmea_parse_sentence(const char* sentence, std::size_t length, GpsFix& fix, FixFrom from = FixFrom::gga);

// The comma-separated fields of text, as they are (the last keeps any
// checksum that text has).
std::vector<std::string_view> nmea_split_fields(std::string_view text);

// A missing checksum is accepted; a present one must match (either case).
bool nmea_checksum_ok(const char* sentence);

// The first n characters of a and b equal after lower-casing both (each
// stops at its zero byte). With n = strlen(b) + 1 an exact caseless match.
bool prefix_equal_nocase(const char* a, const char* b, std::size_t n);

// How a receiver's date was taken. A receiver counts GPS weeks modulo 1024,
// so a date before the program existed may be that many weeks behind.
enum class DateRollover : std::uint8_t {
    none,     // as received
    undone,   // before the build: moved on by one rollover of 1024 weeks
    too_old,  // before the build even so: broken firmware, not used (kept as received)
};

struct ReceiverDate {
    CivilDate date;
    DateRollover rollover;
};

// A received date with a whole year: at most one rollover is undone.
ReceiverDate nmea_receiver_date(const CivilDate& received, const CivilDate& build_date);

// An RMC's ddmmyy as a date: the two-digit year in the century window from
// 80 years before to 19 after the build, then as nmea_receiver_date. None
// when the field is not six digits of a real date.
std::optional<ReceiverDate> nmea_rmc_date(std::string_view ddmmyy, const CivilDate& build_date);

// ZDA's day, month and four-digit year as a date, by the rules of RMC's
// date: a year in that century window goes through nmea_rmc_date, a later
// one is kept for the clock to refuse, an earlier one is none.
std::optional<ReceiverDate> nmea_zda_date(std::string_view dd, std::string_view mm, std::string_view yyyy,
                                          const CivilDate& build_date);
