// Which 1PPS edge marks the second of a group of sentences: every delay a
// receiver may have, every pulse, every edge choice, and what is known of
// the delay.
#include "clock/second_decision.h"
#include "gps/second_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t ms = 10000;
constexpr std::int64_t second = 1000 * ms;
constexpr std::int64_t n = 13000000000 * second;  // the sentences' second

enum class Known { none, stored, learnt };

const char* known_name(Known k)
{
    return k == Known::none ? "none" : k == Known::stored ? "stored" : "learnt";
}

const char* choice_name(PpsEdgeChoice c)
{
    return c == PpsEdgeChoice::automatic ? "auto" : c == PpsEdgeChoice::leading ? "leading" : "trailing";
}

// A receiver's pulses around second n, active high, on time at the edge
// that makes the line active (trailing_on_time: at the one that ends it),
// as seen by the time the sentences that began at burst have been decoded.
std::vector<LineEdge> pulses(int width_ms, bool trailing_on_time, std::int64_t burst)
{
    std::vector<LineEdge> edges;
    const std::int64_t seen_until = burst + 100 * ms;
    for (std::int64_t s = n - 4 * second; s <= n + 3 * second; s += second) {
        const std::int64_t rise = trailing_on_time ? s - width_ms * ms : s;
        for (const LineEdge e : {LineEdge{rise, true}, LineEdge{rise + width_ms * ms, false}})
            if (e.time_100ns <= seen_until && seen_until - e.time_100ns <= 3500 * ms)
                edges.push_back(e);
    }
    return edges;
}

struct Row {
    Known known;
    PpsEdgeChoice choice;
    int latency_ms;
    int width_ms;
};

std::string row_name(const Row& r)
{
    return std::string(known_name(r.known)) + "_" + choice_name(r.choice) + "_" + std::to_string(r.latency_ms) +
           "ms_late_" + std::to_string(r.width_ms) + "ms_pulse";
}

void PrintTo(const Row& r, std::ostream* os)
{
    *os << row_name(r);
}

std::vector<Row> all_rows()
{
    std::vector<Row> rows;
    for (const Known k : {Known::stored, Known::learnt, Known::none})
        for (const PpsEdgeChoice c : {PpsEdgeChoice::leading, PpsEdgeChoice::trailing, PpsEdgeChoice::automatic})
            for (const int latency : {50, 450, 600, 1150})
                for (const int width : {1, 100, 500})
                    rows.push_back({k, c, latency, width});
    return rows;
}

class SecondDecisionTable : public ::testing::TestWithParam<Row> {};

// The user's trailing choice is for a receiver whose pulse ends on the
// second; every other row's receiver starts it on the second.
TEST_P(SecondDecisionTable, TheSentencesOwnSecondsEdge)
{
    const Row& r = GetParam();
    const bool trailing = r.choice == PpsEdgeChoice::trailing;
    const std::int64_t burst = n + r.latency_ms * ms;
    SecondEvidence ev{burst, pulses(r.width_ms, trailing, burst), {}, r.choice, std::nullopt, std::nullopt,
                      std::nullopt};
    ev.shape = pps_learn(ev.edges, burst + 100 * ms);
    ASSERT_EQ(ev.shape.health, PpsHealth::good);
    // What a measurement leaves is never exact.
    if (r.known == Known::stored)
        ev.stored_delay = (r.latency_ms + 20) * ms;
    if (r.known == Known::learnt)
        ev.learnt_delay = (r.latency_ms - 10) * ms;

    const std::optional<SecondDecision> d = decide_second(ev);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->leading, !trailing);
    EXPECT_FALSE(d->stored_disagrees);
    if (r.known == Known::none && r.latency_ms >= 1000) {
        // Nothing tells a receiver a second late from one on time: the
        // pulse alone takes it to send within its second. A stored delay
        // or a synchronised clock is what such a receiver needs.
        EXPECT_EQ(d->edge.time_100ns, n + second);
        EXPECT_EQ(d->pair_rule, PairRule::latest_edge);
        return;
    }
    EXPECT_EQ(d->edge.time_100ns, n);
    EXPECT_EQ(d->delay, r.latency_ms * ms);
    EXPECT_EQ(d->pair_rule, r.known == Known::stored   ? PairRule::stored_delay
                            : r.known == Known::learnt ? PairRule::learnt_delay
                                                       : PairRule::latest_edge);
    if (r.choice != PpsEdgeChoice::automatic)
        EXPECT_EQ(d->edge_rule, EdgeRule::user_choice);
    else if (r.width_ms == 500)
        EXPECT_EQ(d->edge_rule, r.known == Known::none ? EdgeRule::square_leading_assumed : EdgeRule::square_by_delay);
    else
        EXPECT_EQ(d->edge_rule, EdgeRule::pulse_shape);
}

INSTANTIATE_TEST_SUITE_P(Receivers, SecondDecisionTable, ::testing::ValuesIn(all_rows()),
                         [](const auto& info) { return row_name(info.param); });

// Evidence that disagrees, and what wins.
TEST(SecondDecision, EvidenceThatDisagrees)
{
    struct Case {
        const char* what;
        int latency_ms;
        int width_ms;
        bool trailing_on_time;
        std::optional<int> clock_ms, stored_ms, learnt_ms;
        std::int64_t edge;  // expected, from n
        PairRule rule;
        bool stored_disagrees;
        std::optional<bool> leading;  // expected, when it matters
    };
    const Case cases[] = {
        {"typed delay 550 ms too long: the pulse wins", 50, 100, false, {}, 600, {}, 0, PairRule::latest_edge, true,
         {}},
        {"stored delay of a receiver a second late is kept", 1150, 100, false, {}, 1140, {}, 0, PairRule::stored_delay,
         false, {}},
        {"stored delay a whole second short, the clock knows better", 1150, 100, false, 1148, 150, {}, 0,
         PairRule::synchronised_clock, true, {}},
        {"a synchronised clock dates a late receiver", 1150, 100, false, 1152, {}, {}, 0,
         PairRule::synchronised_clock, false, {}},
        {"learnt delay across the second's boundary", 1010, 100, false, {}, {}, 990, 0, PairRule::learnt_delay, false,
         {}},
        {"square wave ending on time: the stored delay finds the trailing edge", 600, 500, true, {}, 610, {}, 0,
         PairRule::stored_delay, false, false},
        {"square wave ending on time, nothing known: leading assumed (half a second off)", 600, 500, true, {}, {}, {},
         500 * ms, PairRule::latest_edge, false, true},
        {"square wave, 600 ms late, nothing known: still its own second", 600, 500, false, {}, {}, {}, 0,
         PairRule::latest_edge, false, true},
    };
    for (const Case& c : cases) {
        const std::int64_t burst = n + c.latency_ms * ms;
        SecondEvidence ev{burst, pulses(c.width_ms, c.trailing_on_time, burst), {}, PpsEdgeChoice::automatic,
                          std::nullopt, std::nullopt, std::nullopt};
        ev.shape = pps_learn(ev.edges, burst + 100 * ms);
        if (c.clock_ms)
            ev.clock_delay = *c.clock_ms * ms;
        if (c.stored_ms)
            ev.stored_delay = *c.stored_ms * ms;
        if (c.learnt_ms)
            ev.learnt_delay = *c.learnt_ms * ms;
        const std::optional<SecondDecision> d = decide_second(ev);
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(d->edge.time_100ns - n, c.edge) << c.what;
        EXPECT_EQ(d->pair_rule, c.rule) << c.what;
        EXPECT_EQ(d->stored_disagrees, c.stored_disagrees) << c.what;
        if (c.leading)
            EXPECT_EQ(d->leading, *c.leading) << c.what;
    }
}

// The sentences start with the chosen edge itself, a few ms before or
// after it from second to second: the same edge every second, never the
// one a second before.
TEST(SecondDecision, AnEdgeThatComesWithTheSentences)
{
    for (const int jitter_ms : {-5, -1, 0, 1, 5}) {
        const std::int64_t burst = n + (100 + jitter_ms) * ms;
        SecondEvidence ev{burst, pulses(100, false, burst), {}, PpsEdgeChoice::trailing, std::nullopt, std::nullopt,
                          std::nullopt};
        ev.shape = pps_learn(ev.edges, burst + 70 * ms);
        const std::optional<SecondDecision> d = decide_second(ev);
        ASSERT_TRUE(d) << jitter_ms;
        EXPECT_EQ(d->edge.time_100ns, n + 100 * ms) << jitter_ms;
    }
}

// No decision is better than a second's error.
TEST(SecondDecision, NoneWithoutItsEdge)
{
    const std::int64_t burst = n + 50 * ms;
    // The edge of n went missing: the one before is a second too early for
    // the learnt delay and more than a second before the sentences.
    std::vector<LineEdge> edges = pulses(100, false, burst);
    std::erase_if(edges, [](const LineEdge& e) { return e.time_100ns >= n; });
    SecondEvidence ev{burst, edges, {PpsHealth::good, true, false, 100, 900}, PpsEdgeChoice::automatic,
                      std::nullopt, std::nullopt, 50 * ms};
    EXPECT_FALSE(decide_second(ev));
    ev.learnt_delay.reset();
    ev.stored_delay = 50 * ms;
    EXPECT_FALSE(decide_second(ev));

    // A pulse that is not good is never used.
    ev.edges = pulses(100, false, burst);
    for (const PpsHealth h : {PpsHealth::unknown, PpsHealth::no_pulse, PpsHealth::flapping, PpsHealth::phase_moving}) {
        ev.shape.health = h;
        EXPECT_FALSE(decide_second(ev));
    }
}

// Groups of sentences by the second they name: the first sentence of a new
// second starts its group, whatever pause came before it.
TEST(SecondGroups, TheFirstSentenceOfASecondStartsItsGroup)
{
    EXPECT_EQ(nmea_sentence_second_of_day("$GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4D"),
              std::nullopt);  // a wrong checksum names nothing
    struct Line {
        const char* sentence;
        std::optional<int> second;
    };
    const Line lines[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", 45319},
        {"$GNRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 45319},
        {"$GPZDA,235960.00,13,12,2026,00,00", 86399},  // a leap second goes with the second before
        {"$GPGLL,4916.45,N,12311.12,W,225444,A", 82484},
        {"$GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,13,0.9,25.63,11.24,,", 6035},
        {"$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00", std::nullopt},
        {"$GPGGA,12a519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", std::nullopt},
        {"$GPGGA,,,,,,0,00,,,M,,M,,", std::nullopt},
        {"$GPRMC,246000,A", std::nullopt},
    };
    for (const Line& l : lines)
        EXPECT_EQ(nmea_sentence_second_of_day(l.sentence), l.second) << l.sentence;

    // A busy line: second 100's sentences, then 101's with no pause, from
    // two talkers; then a talker naming a wrong second, and back.
    SecondGroups groups;
    EXPECT_EQ(second_groups_take(groups, 100, 0), 0u);
    EXPECT_EQ(second_groups_take(groups, 100, 80), 0u);
    EXPECT_EQ(second_groups_take(groups, 101, 900), 900u);
    EXPECT_EQ(second_groups_take(groups, 101, 980), 900u);
    EXPECT_EQ(second_groups_take(groups, 104, 1060), 1060u);
    EXPECT_EQ(second_groups_take(groups, 102, 1800), 1800u);

    // An older second's sentence sent late is not new; a jump back is.
    EXPECT_TRUE(second_is_new(std::nullopt, 5));
    EXPECT_TRUE(second_is_new(100, 101));
    EXPECT_FALSE(second_is_new(101, 101));
    EXPECT_FALSE(second_is_new(101, 100));
    EXPECT_TRUE(second_is_new(101, 90));
    EXPECT_TRUE(second_is_new(86399, 0));  // midnight
}

}  // namespace
