// talker_choice: which talker's GGA, RMC, GNS and ZDA the fix is taken from
// when a receiver sends them under several satellite systems, which of those
// sentences give the fix, and which systems it has spoken for lately.
#pragma once

#include "gps/nmea.h"

#include <cstdint>
#include <string>

enum class TalkerVerdict {
    use,             // decode it into the fix
    not_for_fix,     // not a well-formed GGA, RMC, GNS or ZDA of a satellite talker: the decoder rejects it
    not_satellite,   // a GGA, RMC, GNS or ZDA whose talker is no satellite system (II, WI, three letters, ...)
    gps_only,        // another system's, and the user wants GPS satellites only
    other_talker,    // this second's sentence of its type is already another talker's
    better_talker,   // the receiver also sends it under a preferred talker
    disagrees,       // the receiver's talkers name different seconds: none is believed
};

// A talker unheard this long no longer keeps its place before the others.
inline constexpr std::int64_t talker_memory_ms = 2000;

// GGA (then GNS) unheard this long, the next sentence down gives the fix;
// RMC's status alone, once the receiver has been heard this long.
inline constexpr std::int64_t fix_sentence_memory_ms = 10000;

inline constexpr int talker_kinds = 4;  // GGA, RMC, GNS, ZDA

struct TalkerChoice {
    // Per sentence type (GGA, RMC, GNS, ZDA) and system bit index: when last seen.
    std::int64_t seen_ms[talker_kinds][8];
    bool seen[talker_kinds][8];
    unsigned used[talker_kinds];  // system bit of the talker last used per type
    // The burst: its talker per type.
    std::uint64_t burst;
    bool in_burst;
    unsigned burst_used[talker_kinds];
    // When the first sentence was heard, and the rule last told to the trace.
    std::int64_t first_heard_ms;
    bool heard;
    FixFrom fix_from;
    // Per system bit index: the second of the day its last GGA or RMC named.
    int named_second[8];
    std::int64_t named_ms[8];
    bool named[8];
    std::int64_t disagreed_ms;  // when talkers last disagreed
    bool disagreed;
    // Any sentence of a satellite talker, for the systems in use.
    std::int64_t system_seen_ms[8];
    bool system_seen[8];
};

struct TalkerDecision {
    TalkerVerdict verdict;
    std::string why;  // for the trace, when ignored for a reason the decoder would not give
    FixFrom fix_from = FixFrom::gga;  // the sentences that give the fix now (for the decoder)
};

// One received sentence (as for nmea_parse_sentence), at now_ms on a
// monotonic clock, in the burst of bytes that began at position burst.
// Of one type, the combined talker (GN) is used before GPS, and GPS before
// the others, and within one burst a type is used from one talker only.
// When a talker names a second other than another talker's last one (or
// the one after it, which a burst may hold too), no GGA or RMC is used for
// the next two seconds. Sentences of other types only count for the systems.
// GGA gives the fix; without a GGA for 10 s, GNS; without either, RMC with
// its mode indicator, and 10 s into a receiver's sentences RMC's status
// alone. A change of that rule is told in why.
TalkerDecision talker_choice_take(TalkerChoice& choice, const char* sentence, std::int64_t now_ms,
                                  std::uint64_t burst, bool gps_only);

// The systems' bits (nmea.h) of the satellite talkers heard in the last
// second and a half; with gps_only, GPS alone.
unsigned talker_choice_systems(const TalkerChoice& choice, std::int64_t now_ms, bool gps_only);
