// second_groups: groups of sentences by the second their time fields name.
#include "gps/second_groups.h"

#include "gps/nmea.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int day = 86400;
// Back by more than this: the receiver's time jumped.
constexpr int late_sentence_seconds = 2;

int digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Signed seconds from b to a, the shorter way round the day.
int seconds_between(int a, int b)
{
    return ((a - b) % day + day + day / 2) % day - day / 2;
}

}  // namespace

std::optional<int> nmea_sentence_second_of_day(const char* sentence)
{
    if (sentence == nullptr || sentence[0] != '$')
        return std::nullopt;
    const char* comma = std::strchr(sentence, ',');
    if (comma == nullptr || comma - sentence < 4)
        return std::nullopt;
    const char* type = comma - 3;
    // The field that holds hhmmss: the first for most, the fifth for GLL.
    int field = 0;
    for (const char* t : {"GGA", "RMC", "GNS", "ZDA"})
        if (g_ascii_strncasecmp(type, t, 3) == 0)
            field = 1;
    if (g_ascii_strncasecmp(type, "GLL", 3) == 0)
        field = 5;
    if (field == 0 || !nmea_checksum_ok(sentence))
        return std::nullopt;
    const char* f = comma + 1;
    for (int i = 1; i < field; ++i) {
        f = std::strchr(f, ',');
        if (f == nullptr)
            return std::nullopt;
        ++f;
    }
    int d[6];
    for (int i = 0; i < 6; ++i)
        if ((d[i] = digit(f[i])) < 0)
            return std::nullopt;
    const int hour = d[0] * 10 + d[1];
    const int minute = d[2] * 10 + d[3];
    const int second = d[4] * 10 + d[5];
    if (hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // A leap second belongs with the second before it.
    return (hour * 60 + minute) * 60 + std::min(second, 59);
}

std::uint64_t second_groups_take(SecondGroups& groups, int second_of_day, std::uint64_t position)
{
    if (!groups.any || second_of_day != groups.second_of_day) {
        groups.any = true;
        groups.second_of_day = second_of_day;
        groups.start = position;
    }
    return groups.start;
}

bool second_is_new(std::optional<int> newest, int second_of_day)
{
    if (!newest)
        return true;
    const int apart = seconds_between(second_of_day, *newest);
    return apart > 0 || apart < -late_sentence_seconds;
}
