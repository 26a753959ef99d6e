// sky_view: GSV groups assembled and checked, GSA's used satellites, and
// the stale dropped.
#include "gps/sky_view.h"

#include "gps/nmea.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Fields = std::vector<std::string_view>;

// The fields before the checksum.
Fields split_fields(std::string_view text)
{
    // Everything from the '*' on is cut, and then any trailing CR or LF, so "…,1*hh\r\n" ends at
    // the field "1" and the checksum never becomes a field.
    const std::size_t star = text.find('*');
    if (star != std::string_view::npos)
        text = text.substr(0, star);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return nmea_split_fields(text);
}

// A number of at most digits decimal digits; -1 for an empty field, -2
// for anything else.
int number(std::string_view field, std::size_t digits)
{
    // An empty field gives -1 and a bad one -2, so callers can tell padding from garbage. For
    // example, "07" with 2 digits gives 7, while "123" with 2 digits and "1a" both give -2.
    if (field.empty())
        return -1;
    if (field.size() > digits)
        return -2;
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return -2;
        value = value * 10 + (c - '0');
    }
    return value;
}

int hex_digit(std::string_view field)
{
    // A single hex digit gives 0 to 15, the range of the 16 per-signal slots that SkyEntry's snr
    // is indexed by. Anything else gives -1.
    if (field.size() != 1 || !g_ascii_isxdigit(field[0]))
        return -1;
    return g_ascii_xdigit_value(field[0]);
}

// The talker's system bit and the sentence type, or false.
bool identify(const Fields& f, unsigned& talker, std::string& type)
{
    // The address field must be six characters such as "$GPGSV": characters 1–2 name the talker
    // and 3–5 the type, which is upper-cased. A talker that nmea_talker_system maps to 0 is
    // refused.
    if (f[0].size() != 6)
        return false;
    talker = nmea_talker_system(f[0].substr(1, 2));
    type = std::string(f[0].substr(3));
    for (char& c : type)
        c = g_ascii_toupper(c);
    return talker != 0;
}

void prune(SkyView& view, std::int64_t now_ms)
{
    // Runs before each accepted sentence, so entries and used records older than sky_memory_ms go
    // even if nobody asks for the satellites.
    std::erase_if(view.entries, [&](const SkyEntry& e) { return now_ms - e.seen_ms > sky_memory_ms; });
    std::erase_if(view.used, [&](const auto& u) { return now_ms - u.second.at_ms > sky_memory_ms; });
}

void store_group(SkyView& view, const SkyGroup& group, int signal, std::int64_t now_ms)
{
    // Merges by system and PRN. A satellite not yet known is added only while its system has fewer
    // than sky_most_per_system entries, and is otherwise skipped. Only this group's signal slot
    // gets the C/N0 and its time, so each signal ages on its own.
    for (const SkySatellite& s : group.satellites) {
        auto it = std::find_if(view.entries.begin(), view.entries.end(), [&](const SkyEntry& e) {
            return e.satellite.system == s.system && e.satellite.prn == s.prn;
        });
        if (it == view.entries.end()) {
            const auto of_system = std::count_if(view.entries.begin(), view.entries.end(),
                                                 [&](const SkyEntry& e) { return e.satellite.system == s.system; });
            if (of_system >= sky_most_per_system)
                continue;
            SkyEntry entry{s, now_ms, {}, {}};
            std::fill(std::begin(entry.snr), std::end(entry.snr), -1);
            view.entries.push_back(entry);
            it = view.entries.end() - 1;
        }
        it->satellite.elevation = s.elevation;
        it->satellite.azimuth = s.azimuth;
        it->seen_ms = now_ms;
        it->snr[signal] = s.snr;
        it->snr_ms[signal] = now_ms;
    }
}

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00,1*hh
//   0    1 2 3  4  5  6   7  (four fields per satellite, up to four) signal ID
// sentences in the group, this one's number, satellites in view; per
// satellite its number, elevation, azimuth and C/N0; NMEA 4.10's signal ID last.
bool take_gsv(SkyView& view, const Fields& f, unsigned talker, std::int64_t now_ms)
{
    // Four header fields, then blocks of four, then at most one signal ID. For example, 20 fields
    // leave remainder 0 (no ID), 21 leave 1 (the last field is the ID), and 22 are refused.
    if (f.size() < 4 || (f.size() - 4) % 4 > 1)
        return false;
    const int signal = (f.size() - 4) % 4 == 1 ? hex_digit(f.back()) : 0;
    const int total = number(f[1], 2);
    const int part = number(f[2], 2);
    const int count = number(f[3], 3);
    SkyGroup& group = view.groups[SkyKey{talker, std::max(signal, 0)}];
    // The count must fit the sentence total, with every sentence but the last full. Total 3 allows
    // 9 to 12 satellites, while total 1 allows 0 to 4, because one sentence may report none.
    const bool fits = signal >= 0 && total >= 1 && part >= 1 && part <= total && count >= 0 &&
                      count <= 4 * total && count > 4 * (total - 1) - (total == 1 ? 1 : 0);
    // A later part must carry on the group exactly: the expected number, the same total and the
    // same count. Otherwise the half-built group is thrown away.
    if (!fits || (part != 1 && (part != group.next || total != group.total || count != group.count))) {
        group = SkyGroup{};
        return false;
    }
    // Part 1 always starts afresh, dropping any unfinished group under the same key.
    if (part == 1)
        group = SkyGroup{total, 1, count, {}};
    // The bound at+4 <= size keeps the trailing signal ID out of the blocks.
    for (std::size_t at = 4; at + 4 <= f.size(); at += 4) {
        const int prn = number(f[at], 3);
        if (prn == -1)
            continue;  // an empty block: padding
        // An empty C/N0 gives -1 (not tracked), which is kept. A non-numeric one gives -2, which
        // refuses the group below. The system set here is replaced by sky_system_of.
        SkySatellite s{SkySystem::gps, prn, number(f[at + 1], 2), number(f[at + 2], 3), number(f[at + 3], 2), false};
        if (prn <= 0 || !sky_system_of(talker, 0, prn, s.system) || s.snr < -1) {
            // A satellite the receiver cannot have: the group is not believed.
            group = SkyGroup{};
            return false;
        }
        // A bad or empty elevation or azimuth keeps the satellite but marks both as unknown.
        if (s.elevation < 0 || s.elevation > 90 || s.azimuth < 0 || s.azimuth > 359)
            s.elevation = s.azimuth = -1;
        group.satellites.push_back(s);
    }
    if (static_cast<int>(group.satellites.size()) > group.count) {
        group = SkyGroup{};
        return false;
    }
    group.next = part + 1;
    // Only the last part can return true, and only when the gathered satellites match the count.
    // For example, a count of 11 arrives as 4, 4 and 3.
    if (part != total)
        return false;
    const bool complete = static_cast<int>(group.satellites.size()) == group.count;
    if (complete)
        store_group(view, group, signal, now_ms);
    group = SkyGroup{};
    return complete;
}

// $GNGSA,A,3,15,17,30,28,01,19,24,11,,,,,1.8,0.9,1.5,1*hh
//   0    1 2 3..14 (the satellites used)   15  16  17  18
// mode, fix type (1: none), up to 12 satellites, DOPs, NMEA 4.10's system ID.
bool take_gsa(SkyView& view, const Fields& f, unsigned talker, std::int64_t now_ms)
{
    if (f.size() < 18)
        return false;
    // The system ID is optional. If present, it must be one digit from 1 to 6; an empty field
    // gives -1 and means none.
    const int system_id = f.size() >= 19 ? number(f[18], 1) : -1;
    if (system_id == -2 || system_id == 0 || system_id > 6)
        return false;
    SkyUsed used{{}, now_ms};
    // Fix type 2 or 3 records the listed satellites as used. Without a fix, they are still checked
    // but an empty record is stored.
    const bool fixed = number(f[2], 1) >= 2;
    for (std::size_t i = 3; i < 15; ++i) {
        const int prn = number(f[i], 3);
        if (prn == -1)
            continue;
        SkySystem system;
        if (prn <= 0 || !sky_system_of(talker, std::max(system_id, 0), prn, system))
            return false;
        if (fixed)
            used.satellites.emplace_back(system, prn);
    }
    // The record's key is the system ID, or else 100 plus the first used satellite's system, so a
    // combined talker's GSA sentences without IDs keep one record per system apart from the
    // ID-keyed ones.
    int part = std::max(system_id, 0);
    if (part == 0 && !used.satellites.empty())
        part = 100 + static_cast<int>(used.satellites.front().first);
    if (part == 0) {
        // Nothing used, and no system named: none of the talker's.
        std::erase_if(view.used, [&](const auto& u) { return u.first.talker == talker; });
    }
    // Replaces the previous record under the same key.
    view.used[SkyKey{talker, part}] = used;
    return true;
}

}  // namespace

bool sky_system_of(unsigned talker, int system_id, int prn, SkySystem& system)
{
    // A system ID of 1 to 6 overrides the talker; 0 or any other value keeps the talker.
    switch (system_id) {
    case 2: talker = gnss_glonass; break;
    case 3: talker = gnss_galileo; break;
    case 4: talker = gnss_beidou; break;
    case 5: talker = gnss_qzss; break;
    case 6: talker = gnss_navic; break;
    case 1: talker = gnss_gps; break;
    default: break;
    }
    switch (talker) {
    case gnss_glonass: system = SkySystem::glonass; return prn <= 99;
    case gnss_galileo: system = SkySystem::galileo; return prn <= 36 || (prn >= 301 && prn <= 336);
    case gnss_beidou: system = SkySystem::beidou; return prn <= 63 || (prn >= 201 && prn <= 263) || (prn >= 401 && prn <= 463);
    case gnss_qzss: system = SkySystem::qzss; return prn <= 10 || (prn >= 193 && prn <= 202);
    case gnss_navic: system = SkySystem::navic; return prn <= 14;
    default: break;
    }
    // GPS and the combined talker: the numbers' ranges.
    struct Range {
        int first, last;
        SkySystem system;
    };
    // For GPS and the combined talker, the PRN's range decides the system. For example, 40 is
    // SBAS, 70 is GLONASS, and 100 fits no range, so it is refused.
    static constexpr Range ranges[] = {
        {1, 32, SkySystem::gps},       {33, 64, SkySystem::sbas},     {65, 99, SkySystem::glonass},
        {120, 158, SkySystem::sbas},   {193, 200, SkySystem::qzss},   {201, 263, SkySystem::beidou},
        {301, 336, SkySystem::galileo}, {401, 463, SkySystem::beidou},
    };
    for (const Range& r : ranges)
        if (prn >= r.first && prn <= r.last) {
            system = r.system;
            return true;
        }
    return false;
}

bool sky_view_take(SkyView& view, const char* sentence, std::int64_t now_ms)
{
    // A sentence with a bad checksum returns before pruning and changes nothing.
    if (!nmea_checksum_ok(sentence))
        return false;
    prune(view, now_ms);
    const Fields f = split_fields(sentence);
    unsigned talker = 0;
    std::string type;
    if (!identify(f, talker, type))
        return false;
    if (type == "GSV")
        return take_gsv(view, f, talker, now_ms);
    if (type == "GSA")
        return take_gsa(view, f, talker, now_ms);
    return false;
}

std::vector<SkySatellite> sky_view_satellites(const SkyView& view, std::int64_t now_ms)
{
    std::vector<SkySatellite> satellites;
    for (const SkyEntry& e : view.entries) {
        if (now_ms - e.seen_ms > sky_memory_ms)
            continue;
        SkySatellite s = e.satellite;
        s.snr = -1;
        // A satellite's C/N0 is the strongest of its signals heard within sky_memory_ms, or -1 if
        // none.
        for (int i = 0; i < 16; ++i)
            if (e.snr[i] >= 0 && now_ms - e.snr_ms[i] <= sky_memory_ms)
                s.snr = std::max(s.snr, e.snr[i]);
        // The satellite is marked used if any fresh used record, under any key, lists its system
        // and PRN.
        for (const auto& [key, used] : view.used)
            if (now_ms - used.at_ms <= sky_memory_ms &&
                std::find(used.satellites.begin(), used.satellites.end(), std::pair(s.system, s.prn)) !=
                    used.satellites.end())
                s.used = true;
        satellites.push_back(s);
    }
    // The result is ordered by system, then by PRN.
    std::sort(satellites.begin(), satellites.end(), [](const SkySatellite& a, const SkySatellite& b) {
        return a.system != b.system ? a.system < b.system : a.prn < b.prn;
    });
    return satellites;
}

namespace {

std::mutex shared_lock;
SkyView& shared_view()
{
    // The view is created on first use and never destroyed; every access to it is under
    // shared_lock.
    static SkyView* const view = new SkyView;
    return *view;
}

}  // namespace

void sky_shared_take(const char* sentence, std::int64_t now_ms)
{
    std::lock_guard lock(shared_lock);
    sky_view_take(shared_view(), sentence, now_ms);
}

std::vector<SkySatellite> sky_shared_satellites(std::int64_t now_ms)
{
    std::lock_guard lock(shared_lock);
    return sky_view_satellites(shared_view(), now_ms);
}

void sky_shared_clear()
{
    std::lock_guard lock(shared_lock);
    // Clears everything, including half-assembled GSV groups and used records.
    shared_view() = SkyView{};
}
