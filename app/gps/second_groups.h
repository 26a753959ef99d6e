// second_groups: which received sentences belong to one UTC second. The
// first sentence that names a new second starts its group, whatever pause
// came before it: a busy line (many sentences at a low speed, a fast
// update rate, an adapter that hands bytes over in frames) leaves none.
#pragma once

#include <cstdint>
#include <optional>

// The second of the day a sentence names in its time field (GGA, RMC, GNS,
// ZDA, GLL of any talker), when its checksum holds; none for others.
std::optional<int> nmea_sentence_second_of_day(const char* sentence);

struct SecondGroups {
    bool any = false;
    int second_of_day = 0;
    std::uint64_t start = 0;  // stream position of the group's first sentence
};

// A timed sentence at position: the start of the group it belongs to. A
// sentence naming another second than the group's starts a new group, so
// that a talker that names a wrong second (refused by the talker choice)
// leaves nothing stale behind it.
std::uint64_t second_groups_take(SecondGroups& groups, int second_of_day, std::uint64_t position);

// Whether a sentence naming second_of_day comes after the newest one used
// (newest: none yet), or is a jump back of more than a couple of seconds (a
// receiver that was reset); a sentence of an older second sent late is not
// its second's first and dates nothing.
bool second_is_new(std::optional<int> newest, int second_of_day);
