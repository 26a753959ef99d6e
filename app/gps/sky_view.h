// sky_view: the satellites in view (GSV) and in the fix (GSA) of every
// talker, for the Satellites page.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

enum class SkySystem : std::uint8_t { gps, glonass, galileo, beidou, qzss, navic, sbas };
inline constexpr int sky_system_count = 7;

// A satellite not in a GSV of this long leaves the sky; a GSA's satellites
// are used this long.
inline constexpr std::int64_t sky_memory_ms = 5000;
// More of one system are not kept (a receiver's fault).
inline constexpr int sky_most_per_system = 64;

struct SkySatellite {
    SkySystem system;
    int prn;        // as the receiver numbers it
    int elevation;  // degrees 0..90; -1 unknown (then azimuth too)
    int azimuth;    // degrees 0..359; -1 unknown
    int snr;        // C/N0 in dB-Hz, the best of its signals; -1 tracked without a signal
    bool used;      // in the fix
};

struct SkyKey {
    unsigned talker;  // nmea.h system bit
    int part;         // GSV: signal ID; GSA: system ID or the first satellite's system
    auto operator<=>(const SkyKey&) const = default;
};

struct SkyGroup {
    int total = 0;  // sentences in the group
    int next = 0;   // the number expected next; 0: none begun
    int count = 0;  // satellites in view, as the first part said
    std::vector<SkySatellite> satellites;
};

struct SkyEntry {
    SkySatellite satellite;
    std::int64_t seen_ms;
    int snr[16];  // per signal ID; -1 none
    std::int64_t snr_ms[16];
};

struct SkyUsed {
    std::vector<std::pair<SkySystem, int>> satellites;
    std::int64_t at_ms;
};

struct SkyView {
    std::map<SkyKey, SkyGroup> groups;  // GSV groups being assembled
    std::vector<SkyEntry> entries;
    std::map<SkyKey, SkyUsed> used;
};

// One received sentence (as for nmea_parse_sentence) at now_ms on a
// monotonic clock. A GSV counts once its whole group has come, each part
// in its order with the same count; a group with a part missing, repeated
// or disagreeing is dropped. True when a GSV group was completed or a GSA taken.
bool sky_view_take(SkyView& view, const char* sentence, std::int64_t now_ms);

// The satellites of the GSV of the last 5 s, by system and number.
std::vector<SkySatellite> sky_view_satellites(const SkyView& view, std::int64_t now_ms);

// The system of a satellite number under a talker (nmea.h bit), with a
// GSA's system ID (NMEA 4.10; 0 none). None for a number no system has.
bool sky_system_of(unsigned talker, int system_id, int prn, SkySystem& system);

// The program's sky: taken by the analysis thread, read by the page.
void sky_shared_take(const char* sentence, std::int64_t now_ms);
std::vector<SkySatellite> sky_shared_satellites(std::int64_t now_ms);
void sky_shared_clear();
