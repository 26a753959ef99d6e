// second_decision: the on-time edge of a group of sentences, from the
// pulse's shape, the user's choice and every delay known.
#include "clock/second_decision.h"

#include <cstdlib>

namespace {

constexpr std::int64_t second_100ns = pps_units_per_second;
// A burst start read a little late (a USB adapter's frame) may follow the
// edge of a receiver that sends at once.
constexpr std::int64_t burst_before_edge_allowed = 500000;  // 50 ms

struct Reference {
    std::optional<std::int64_t> delay;
    PairRule rule;
};

struct Nearest {
    const LineEdge* edge = nullptr;
    std::int64_t misfit = 0;
};

// The edge (of one kind, or of either) whose delay to the burst is nearest
// to delay, among those a receiver could have sent the burst after.
Nearest nearest_edge(const SecondEvidence& ev, std::int64_t delay, std::optional<bool> leading)
{
    Nearest best;
    for (const LineEdge& e : ev.edges) {
        if (leading && !pps_edge_on_time(e, *leading))
            continue;
        const std::int64_t d = ev.burst - e.time_100ns;
        if (d < -burst_before_edge_allowed || d > delay_longest_100ns)
            continue;
        const std::int64_t misfit = std::llabs(d - delay);
        if (best.edge == nullptr || misfit < best.misfit)
            best = {&e, misfit};
    }
    return best;
}

}  // namespace

std::optional<SecondDecision> decide_second(const SecondEvidence& ev)
{
    if (ev.shape.health != PpsHealth::good)
        return std::nullopt;
    // Most trusted first: a clock kept right by someone else knows the
    // second outright; a stored delay was measured or typed for this
    // receiver; the learnt one only carries on what earlier seconds decided.
    const Reference references[] = {
        {ev.clock_delay, PairRule::synchronised_clock},
        {ev.stored_delay, PairRule::stored_delay},
        {ev.learnt_delay, PairRule::learnt_delay},
    };

    bool leading = true;
    EdgeRule edge_rule = EdgeRule::square_leading_assumed;
    if (ev.choice != PpsEdgeChoice::automatic) {
        leading = ev.choice == PpsEdgeChoice::leading;
        edge_rule = EdgeRule::user_choice;
    } else if (!ev.shape.square) {
        leading = ev.shape.leading;
        edge_rule = EdgeRule::pulse_shape;
    } else {
        // Both phases alike: which edge is nearer the sentences says nothing
        // (a receiver may be late by more than half a second). Most drive
        // the line active on time; a known delay that fits the other edge
        // says this one does not.
        for (const Reference& r : references) {
            if (!r.delay)
                continue;
            const Nearest n = nearest_edge(ev, *r.delay, std::nullopt);
            if (n.edge != nullptr && n.misfit <= delay_agreement_100ns) {
                leading = n.edge->active;
                edge_rule = EdgeRule::square_by_delay;
                break;
            }
        }
    }

    std::optional<SecondDecision> decision;
    for (const Reference& r : references) {
        if (!r.delay)
            continue;
        const Nearest n = nearest_edge(ev, *r.delay, leading);
        if (n.edge != nullptr && n.misfit <= delay_agreement_100ns) {
            decision = SecondDecision{*n.edge, leading, edge_rule, r.rule, ev.burst - n.edge->time_100ns, false};
            break;
        }
    }
    if (!decision) {
        // Nothing known fits: the pulse is the truth, and most receivers
        // send a second's sentences within that second. An edge that comes
        // with the sentences (a receiver that sends at once, an edge chosen
        // at the end of a pulse that long) is theirs, whichever of the two
        // is stamped first: the choice must not flip by the second.
        for (auto e = ev.edges.rbegin(); e != ev.edges.rend(); ++e) {
            const std::int64_t d = ev.burst - e->time_100ns;
            if (d < -burst_before_edge_allowed || !pps_edge_on_time(*e, leading))
                continue;
            if (d < second_100ns - burst_before_edge_allowed)
                decision = SecondDecision{*e, leading, edge_rule, PairRule::latest_edge, d, false};
            break;
        }
    }
    if (!decision)
        return std::nullopt;
    decision->stored_disagrees =
        ev.stored_delay && std::llabs(decision->delay - *ev.stored_delay) > delay_agreement_100ns;
    return decision;
}

const char* edge_rule_text(EdgeRule rule)
{
    switch (rule) {
    case EdgeRule::pulse_shape: return "the short phase's start is on time";
    case EdgeRule::user_choice: return "the edge chosen by the user";
    case EdgeRule::square_leading_assumed: return "square wave: leading edge assumed on time";
    case EdgeRule::square_by_delay: return "square wave: the edge the known delay fits";
    }
    return "";
}

const char* pair_rule_text(PairRule rule)
{
    switch (rule) {
    case PairRule::synchronised_clock: return "dated by the synchronised PC clock";
    case PairRule::stored_delay: return "dated by the receiver's stored delay";
    case PairRule::learnt_delay: return "dated by the delay of the seconds before";
    case PairRule::latest_edge: return "the last on-time edge before the sentences";
    }
    return "";
}
