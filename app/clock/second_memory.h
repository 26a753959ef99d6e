// second_memory: what the analysis thread's files share: the record it
// carries from second to second, what the pulse says of each second, and the
// steps each second takes (judged, observed, the correction).
#pragma once

#include "clock/precision_state.h"
#include "clock/second_decision.h"
#include "core/app_state.h"
#include "core/history_log.h"
#include "core/gps_fix.h"
#include "gps/second_groups.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct ClockTarget;

inline constexpr std::int64_t units_per_ms = 10000;
inline constexpr std::int64_t units_per_second = 10000000;

inline double to_ms(std::int64_t units)
{
    return static_cast<double>(units) / units_per_ms;
}

inline std::int64_t whole_second(std::int64_t t)
{
    std::int64_t r = t % units_per_second;
    if (r < 0)
        r += units_per_second;
    return t - r;
}

// One new second's sentence: the GPS time it stands for, and when the
// first sentence of its second began to arrive (monotonic).
struct Second {
    std::int64_t gps;
    std::int64_t burst;
};

// What the analysis thread carries from second to second.
struct SecondMemory {
    SecondGroups groups;
    std::optional<int> newest_second;  // of the sentences used
    std::vector<std::int64_t> learnt;  // the latest delays the pulse showed
    std::chrono::steady_clock::time_point learnt_at{};
    unsigned session = 0;
    int stored_disagreed = 0;
    std::optional<std::int64_t> last_to_pc;
    std::optional<std::chrono::steady_clock::time_point> requested_since;
    bool told_start = false;
    bool told_waiting = false;
    int told_refusal = 0;  // the refusal last told while the request waits; 0 none
    bool told_busy = false;
    bool told_gone = false;
};

// What the pulse says of one second.
struct PulseSays {
    PpsHealth health = PpsHealth::unknown;
    std::optional<SecondDecision> decision;
};

// The receiver's stored delay, when it has one that the pulse has not shown wrong.
std::optional<std::int64_t> known_delay();

// Learns from the pulse what it says of the second: its edge, and the delay.
PulseSays judge_second(AppState& app, SecondMemory& memory, const Second& second);

// Once a second: how far the PC clock is from GPS time, the time server's
// samples, and the delay samples of a running measurement. dated: the fix
// carries its own date, without which the time server is not fed (the
// PC's date would be circular).
void observe_second(AppState& app, SecondMemory& memory, const Second& second, bool dated, const PulseSays& pulse);

// A request that had begun waits for the receiver to come back rather than
// take anything from another.
void tell_receiver_went(const AppState& app, SecondMemory& memory);

// A pending correction's try on one second: second is empty when its first
// byte was lost.
void correct_clock(AppState& app, SecondMemory& memory, int decoded, const GpsFix& fix, const ClockTarget& target,
                   std::optional<Second> second, const PulseSays& pulse);

// The PC clock in milliseconds since 1970, as the history keeps time.
std::int64_t unix_ms_now();

HistorySource history_source(OffsetSource source);
