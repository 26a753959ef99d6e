// second_decision: which 1PPS edge marks the second a group of sentences
// belongs to. Every piece of evidence at hand is weighed; none is assumed
// when a better one says otherwise.
#pragma once

#include "clock/pps_model.h"

#include <cstdint>
#include <optional>
#include <vector>

// A delay that the pulse shows within this of another agrees with it.
inline constexpr std::int64_t delay_agreement_100ns = 3000000;  // 0.3 s
// Receivers send a second's sentences up to this long after its pulse.
inline constexpr std::int64_t delay_longest_100ns = 19000000;  // 1.9 s

// Why the on-time edge is the leading or the trailing one.
enum class EdgeRule {
    pulse_shape,             // the short phase starts on time
    user_choice,
    square_leading_assumed,  // a square wave and nothing else to go by
    square_by_delay,         // a square wave: the edge the known delay fits
};

// Why the edge is the one of the sentences' second and not one a second
// before or after it.
enum class PairRule {
    synchronised_clock,  // the PC clock, kept right by network time, dates the sentences
    stored_delay,        // the receiver's measured or typed delay
    learnt_delay,        // the delay the pulse showed in the seconds before
    latest_edge,         // the last on-time edge before the sentences (a delay under 1 s)
};

struct SecondEvidence {
    std::int64_t burst;  // when the second's first sentence began to arrive
    std::vector<LineEdge> edges;  // oldest first, in the same time base as burst
    PulseShape shape;
    PpsEdgeChoice choice;
    std::optional<std::int64_t> clock_delay;   // burst minus its second, by a synchronised PC clock
    std::optional<std::int64_t> stored_delay;
    std::optional<std::int64_t> learnt_delay;
};

struct SecondDecision {
    LineEdge edge;  // the on-time edge of the sentences' own second
    bool leading;
    EdgeRule edge_rule;
    PairRule pair_rule;
    std::int64_t delay;  // burst minus edge
    bool stored_disagrees;  // the stored delay is more than 0.3 s from what the pulse shows
};

// None without a good pulse or without an on-time edge that the evidence
// places in the sentences' second.
std::optional<SecondDecision> decide_second(const SecondEvidence& evidence);

// For the trace and the page.
const char* edge_rule_text(EdgeRule rule);
const char* pair_rule_text(PairRule rule);
