// talker_choice: the preference among talkers, one talker per type a burst,
// and the systems heard.
#include "gps/talker_choice.h"

#include "core/printed.h"

#include "core/gps_fix.h"
#include "gps/nmea.h"

#include <glib.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// A system counts in talker_choice_systems only while one of its sentences is this recent. For
// example, a system heard at 10000 ms still counts at 11500 ms and is gone at 11501 ms.
constexpr std::int64_t systems_memory_ms = 1500;

// Maps a one-bit system value to its slot in TalkerChoice's per-system arrays. For example, bit 1
// gives 0 and bit 8 gives 3.
int bit_index(unsigned bit)
{
    return std::countr_zero(bit);
}

// Lower is preferred: the combined solution, then GPS, then the rest alike.
int rank(unsigned system)
{
    // For example, GN gives 0, GP gives 1, and GL and GA both give 2, so neither of those two
    // outranks the other.
    return system == gnss_combined ? 0 : system == gnss_gps ? 1 : 2;
}

const char* talker_of(unsigned system)
{
    switch (system) {
    case gnss_gps: return "GP";
    case gnss_glonass: return "GL";
    case gnss_galileo: return "GA";
    case gnss_beidou: return "GB";
    case gnss_qzss: return "GQ";
    case gnss_navic: return "GI";
    case gnss_combined: return "GN";
    default: return "??";
    }
}


// Turns a second of the day into h:m:s. For example, 45296 gives 12/3600 = 12, 45296/60 % 60 = 34
// and 45296 % 60 = 56, which prints "12:34:56".
std::string clock_text(int second_of_day)
{
    return printed("%02d:%02d:%02d", second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

// Signed seconds from b to a, the shorter way round the day.
int seconds_between(int a, int b)
{
    constexpr int day = 86400;
    // Adding a day keeps the value non-negative before the final %, since C++ % keeps the sign of
    // a negative dividend. For example, a = 5 and b = 86399 give (-86394 + 86400 + 43200) % 86400
    // - 43200 = 6, six seconds across midnight.
    return ((a - b) % day + day + day / 2) % day - day / 2;
}

// Another talker heard within this long names the same second, or the one before.
constexpr std::int64_t agreement_window_ms = 1000;

// Only talkers that named a second within the last agreement_window_ms are compared. This talker
// may name the same second as another or the one after it, but not the one before. If several
// disagree, the last of them in bit order gives the message.
TalkerDecision check_agreement(TalkerChoice& c, unsigned system, int second, std::int64_t now_ms,
                               const std::string& name)
{
    const int own = bit_index(system);
    TalkerDecision decision{TalkerVerdict::use, {}};
    for (unsigned other = 1; other <= gnss_combined; other <<= 1) {
        const int i = bit_index(other);
        if (other == system || !c.named[i] || now_ms - c.named_ms[i] > agreement_window_ms)
            continue;
        const int apart = seconds_between(second, c.named_second[i]);
        if (apart != 0 && apart != 1) {
            c.disagreed = true;
            c.disagreed_ms = now_ms;
            decision = {TalkerVerdict::disagrees,
                        printed("%s ignored: it names %s, $%s %s: the receiver's talkers disagree", name.c_str(),
                                clock_text(second).c_str(), talker_of(other), clock_text(c.named_second[i]).c_str())};
        }
    }
    // The own second is stored even on disagreement, so later comparisons use the newest claim of
    // each talker.
    c.named[own] = true;
    c.named_second[own] = second;
    c.named_ms[own] = now_ms;
    // A disagreement keeps blocking later agreeing sentences. For example, talkers disagree at
    // 1000 ms: an agreeing sentence at 2500 ms is still refused (1500 <= 2000), and one at 3001 ms
    // is used.
    if (decision.verdict == TalkerVerdict::use && c.disagreed && now_ms - c.disagreed_ms <= talker_memory_ms)
        decision = {TalkerVerdict::disagrees,
                    printed("%s ignored: the receiver's talkers disagreed on the second within 2 s", name.c_str())};
    return decision;
}

// Inside a burst, the first talker to be used for a type owns it, and others of that type get
// other_talker. At a burst's start, any other talker of the type heard within talker_memory_ms
// that ranks better, or ranks equal and was used last, takes the place instead.
TalkerDecision decide(TalkerChoice& c, int kind, unsigned system, std::int64_t now_ms, const std::string& name,
                      const char* type)
{
    // burst_used is zeroed by take whenever a new burst starts, so 0 here means no talker has this
    // type yet in this burst.
    const unsigned in_burst = c.burst_used[kind];
    if (in_burst != 0 && in_burst != system)
        return {TalkerVerdict::other_talker,
                printed("%s ignored: this second's %s is $%s%s's", name.c_str(), type, talker_of(in_burst), type)};
    if (in_burst == 0) {
        for (unsigned other = 1; other <= gnss_combined; other <<= 1) {
            const int i = bit_index(other);
            if (other == system || !c.seen[kind][i] || now_ms - c.seen_ms[kind][i] > talker_memory_ms)
                continue;
            // Of equal rank, the talker in use keeps its place.
            if (rank(other) < rank(system) || (rank(other) == rank(system) && other == c.used[kind]))
                return {TalkerVerdict::better_talker, printed("%s ignored: the receiver sends $%s%s too",
                                                              name.c_str(), talker_of(other), type)};
        }
    }
    c.burst_used[kind] = system;
    // used outlives the burst, so on equal rank the previous burst's talker keeps winning.
    c.used[kind] = system;
    return {TalkerVerdict::use, {}};
}

// The index is the kind; fix_from_now relies on 0 being GGA and 2 being GNS.
constexpr const char* kind_names[talker_kinds] = {"GGA", "RMC", "GNS", "ZDA"};

bool heard_within(const TalkerChoice& c, int kind, std::int64_t now_ms)
{
    for (int i = 0; i < 8; ++i)
        if (c.seen[kind][i] && now_ms - c.seen_ms[kind][i] <= fix_sentence_memory_ms)
            return true;
    return false;
}

// A receiver's first seconds are GGA's: it may send GGA after the others.
FixFrom fix_from_now(const TalkerChoice& c, std::int64_t now_ms)
{
    // During the first talker_memory_ms the rule stays GGA even without any GGA. For example,
    // first heard at 0 with only GNS coming: at 1500 ms the rule is gga, at 2500 ms gns. With RMC
    // alone it is rmc_mode at 2500 ms and rmc_status from 10000 ms.
    const std::int64_t heard_for = now_ms - c.first_heard_ms;
    if (heard_within(c, 0, now_ms) || heard_for < talker_memory_ms)
        return FixFrom::gga;
    if (heard_within(c, 2, now_ms))
        return FixFrom::gns;
    return heard_for >= fix_sentence_memory_ms ? FixFrom::rmc_status : FixFrom::rmc_mode;
}

std::string rule_text(FixFrom from)
{
    switch (from) {
    case FixFrom::gga: return "GGA heard: the fix is taken from GGA";
    case FixFrom::gns: return "no GGA: the fix is taken from GNS";
    case FixFrom::rmc_mode: return "no GGA or GNS: the fix is taken from RMC's status and mode indicator";
    case FixFrom::rmc_status: break;
    }
    // rmc_status breaks out of the switch to this return, so every path returns a text.
    return "no GGA or GNS for 10 s: the fix is taken from RMC's status, also without a mode indicator";
}

TalkerDecision take(TalkerChoice& c, const char* sentence, std::int64_t now_ms, std::uint64_t burst, bool gps_only,
                    const std::string& name, std::string_view talker, std::string_view type, FixFrom from);

}  // namespace

// The name is the text before the first comma and must be at least five characters. For example,
// "$GPGGA" gives talker "GP" and type "GGA". Any sentence of a satellite talker, of whatever type,
// marks its system as heard before the kind filter in take.
TalkerDecision talker_choice_take(TalkerChoice& c, const char* sentence, std::int64_t now_ms, std::uint64_t burst,
                                  bool gps_only)
{
    if (!nmea_checksum_ok(sentence))
        return {TalkerVerdict::not_for_fix, {}};
    const char* comma = std::strchr(sentence, ',');
    if (comma == nullptr || comma - sentence < 5)
        return {TalkerVerdict::not_for_fix, {}};
    const std::string name(sentence, static_cast<std::size_t>(comma - sentence));
    const std::string_view talker = std::string_view(name).substr(1, name.size() - 4);
    const std::string_view type = std::string_view(name).substr(name.size() - 3);
    const unsigned system = nmea_talker_system(talker);
    if (system != 0) {
        c.system_seen[bit_index(system)] = true;
        c.system_seen_ms[bit_index(system)] = now_ms;
    }
    if (!c.heard) {
        c.heard = true;
        c.first_heard_ms = now_ms;
    }
    const FixFrom from = fix_from_now(c, now_ms);
    TalkerDecision decision = take(c, sentence, now_ms, burst, gps_only, name, talker, type, from);
    decision.fix_from = from;
    // A change of rule is told with a sentence that has nothing else to say.
    if (from != c.fix_from && decision.why.empty()) {
        c.fix_from = from;
        decision.why = rule_text(from);
    }
    return decision;
}

namespace {

// The checks run in order: type, satellite talker, decoder probe, GPS-only, agreement, burst owner
// and rank. Because of this order, sentences refused for GPS-only never record a named second.
TalkerDecision take(TalkerChoice& c, const char* sentence, std::int64_t now_ms, std::uint64_t burst, bool gps_only,
                    const std::string& name, std::string_view talker, std::string_view type, FixFrom from)
{
    const unsigned system = nmea_talker_system(talker);
    int kind = -1;
    for (int k = 0; k < talker_kinds; ++k)
        if (g_ascii_strncasecmp(type.data(), kind_names[k], 3) == 0)
            kind = k;
    if (kind < 0)
        return {TalkerVerdict::not_for_fix, {}};
    if (system == 0)
        return {TalkerVerdict::not_satellite,
                printed("%s ignored: talker %.*s is no satellite system", name.c_str(),
                        static_cast<int>(talker.size()), talker.data())};
    // Only a sentence the decoder takes counts: noise must not hold a talker's place.
    GpsFix probe{};
    // The probe uses the current rule, so a sentence counts here exactly when the decoder would
    // accept it under that rule.
    const int probed = nmea_parse_sentence(sentence, 0, probe, from);
    if (!nmea_new_second(probed) && probed != PARSE_SAME_SECOND)
        return {TalkerVerdict::not_for_fix, {}};

    if (gps_only && system != gnss_gps)
        return {TalkerVerdict::gps_only, printed("%s ignored: GPS satellites only", name.c_str())};
    // Second of the day; for example, 12:34:56 gives 45296.
    const int second = (probe.hour * 60 + probe.minute) * 60 + probe.second;
    TalkerDecision decision = check_agreement(c, system, second, now_ms, name);
    if (decision.verdict != TalkerVerdict::use)
        return decision;

    // A new burst number, or the first sentence ever, clears every type's owner.
    if (!c.in_burst || c.burst != burst) {
        c.in_burst = true;
        c.burst = burst;
        for (unsigned& used : c.burst_used)
            used = 0;
    }
    decision = decide(c, kind, system, now_ms, name, kind_names[kind]);
    // Seen is recorded whatever the verdict, so a talker refused in this burst still competes on
    // rank in later bursts.
    c.seen[kind][bit_index(system)] = true;
    c.seen_ms[kind][bit_index(system)] = now_ms;
    return decision;
}

}  // namespace

unsigned talker_choice_systems(const TalkerChoice& c, std::int64_t now_ms, bool gps_only)
{
    unsigned systems = 0;
    for (unsigned bit = 1; bit <= gnss_combined; bit <<= 1) {
        const int i = bit_index(bit);
        if (c.system_seen[i] && now_ms - c.system_seen_ms[i] <= systems_memory_ms)
            systems |= bit;
    }
    // With gps_only, at most the GPS bit survives, even when other systems were heard.
    return gps_only ? systems & gnss_gps : systems;
}
