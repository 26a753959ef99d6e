// What a run of line changes says about a pulse, and the receiver delay's
// estimate and stored form.
#include "clock/delay_calibration.h"
#include "clock/pps_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ticks per millisecond, making a tick a tenth of a microsecond; all edge times and now values are
// in ticks.
constexpr std::int64_t ms = 10000;
constexpr std::int64_t second = 1000 * ms;
// 13e9 seconds is 1.3e17 ticks, well inside the range of std::int64_t.
constexpr std::int64_t t0 = 13000000000 * second;  // a whole second

// Pulses starting on whole seconds: active (or inactive, inverted) for
// width_ms, for count seconds.
std::vector<LineEdge> pulses(int count, int width_ms, bool active_high = true, int drift_ms = 0)
{
    std::vector<LineEdge> edges;
    for (int i = 0; i < count; ++i) {
        // Pulse i starts i seconds after t0 plus i times the drift. With drift 50 the tops fall at
        // 0, 1.05 and 2.10 s, so the phase moves 50 ms a second.
        const std::int64_t top = t0 + i * second + i * drift_ms * ms;
        edges.push_back({top, active_high});
        // The edge that ends the pulse restores the idle level, width_ms after the top.
        edges.push_back({top + width_ms * ms, !active_high});
    }
    return edges;
}

struct ShapeCase {
    const char* what;
    std::vector<LineEdge> edges;
    // The time of the scan, in ticks like the edges; how far it lies past the last edge decides
    // cases like silent_line.
    std::int64_t now;
    PpsHealth health;
    // Whether the automatic choice should take the leading edge as the on-time one.
    bool leading;
    int pulse_ms;  // of the on-time edge's phase, when good
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.what;
}

class PulseShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PulseShapes, HealthAndOnTimeEdge)
{
    const ShapeCase& c = GetParam();
    // pps_learn reads the shape from the changes up to now, then pps_status_for picks the on-time
    // edge, here left to the shape.
    const PulseShape shape = pps_learn(c.edges, c.now);
    EXPECT_EQ(shape.health, c.health);
    // Edge and phase are checked only for a good pulse; other health values skip them.
    if (c.health == PpsHealth::good) {
        const PpsStatus status = pps_status_for(shape, PpsEdgeChoice::automatic);
        EXPECT_EQ(status.leading, c.leading);
        EXPECT_EQ(status.pulse_ms, c.pulse_ms);
    }
}

std::vector<LineEdge> flapping()
{
    std::vector<LineEdge> edges = pulses(3, 100);
    // A 10 ms blip at 400 ms lands after the first pulse's two edges, keeping the changes in time
    // order.
    edges.insert(edges.begin() + 2, {{t0 + 400 * ms, true}, {t0 + 410 * ms, false}});
    return edges;
}

// Worked: an 800 ms active phase puts the fall on time, so leading is false and the phase after it
// lasts 1000 - 800 = 200 ms. In silent_line the last change is at 2.1 s and now is 4 s, a gap read
// as no_pulse. One pulse's two changes give unknown. The 450 ms inverted pulse is still told
// apart, while 500 and 520 ms count as square.
INSTANTIATE_TEST_SUITE_P(
    Pulses, PulseShapes,
    ::testing::Values(
        ShapeCase{"short_active_pulse", pulses(3, 100), t0 + 2 * second + 200 * ms, PpsHealth::good, true, 100},
        ShapeCase{"one_ms_pulse", pulses(3, 1), t0 + 2 * second + 200 * ms, PpsHealth::good, true, 1},
        ShapeCase{"inverted_pulse", pulses(3, 100, false), t0 + 2 * second + 200 * ms, PpsHealth::good, false, 100},
        ShapeCase{"long_active_phase_means_the_fall_is_on_time", pulses(3, 800), t0 + 2 * second + 900 * ms,
                  PpsHealth::good, false, 200},
        ShapeCase{"half_second_inverted_pulse_is_not_square", pulses(3, 450, false), t0 + 2 * second + 600 * ms,
                  PpsHealth::good, false, 450},
        // A square wave: the changes alone cannot tell its on-time edge;
        // the leading one is assumed, whichever phase is a little longer.
        ShapeCase{"square_wave_assumes_the_leading_edge", pulses(3, 520), t0 + 2 * second + 600 * ms,
                  PpsHealth::good, true, 520},
        ShapeCase{"inverted_square_wave_assumes_the_leading_edge", pulses(3, 500, false), t0 + 2 * second + 800 * ms,
                  PpsHealth::good, true, 500},
        ShapeCase{"two_changes_are_too_few", pulses(1, 100), t0 + 200 * ms, PpsHealth::unknown, true, 0},
        ShapeCase{"silent_line", pulses(3, 100), t0 + 4 * second, PpsHealth::no_pulse, true, 0},
        ShapeCase{"nothing_at_all", {}, t0, PpsHealth::no_pulse, true, 0},
        ShapeCase{"flapping", flapping(), t0 + 2 * second + 200 * ms, PpsHealth::flapping, true, 0},
        ShapeCase{"drifting", pulses(3, 100, true, 50), t0 + 2 * second + 200 * ms, PpsHealth::phase_moving, true,
                  0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PulseChoice, TheUsersChoiceOverridesWhatThePulseShows)
{
    const PulseShape shape = pps_learn(pulses(3, 100), t0 + 2 * second + 200 * ms);
    EXPECT_TRUE(pps_status_for(shape, PpsEdgeChoice::leading).leading);
    const PpsStatus trailing = pps_status_for(shape, PpsEdgeChoice::trailing);
    EXPECT_FALSE(trailing.leading);
    // Taking the trailing edge of a 100 ms pulse leaves 1000 - 100 = 900 ms until the next rise.
    EXPECT_EQ(trailing.pulse_ms, 900);
}

TEST(DelayEstimate, MedianAndSpreadOfTheMiddle)
{
    // No samples give no estimate.
    EXPECT_FALSE(delay_estimate({}));
    const auto one = delay_estimate({112});
    EXPECT_EQ(one->median_ms, 112);
    EXPECT_EQ(one->spread_ms, 0);
    // One wild sample does not move the median nor widen the middle.
    std::vector<double> samples(59, 200.0);
    for (int i = 0; i < 59; ++i)
        samples[static_cast<std::size_t>(i)] += (i % 5) - 2;
    // The one wild sample, at 900 ms.
    samples.push_back(900);
    const auto e = delay_estimate(samples);
    EXPECT_EQ(e->median_ms, 200);
    EXPECT_LE(e->spread_ms, 4);
}

TEST(StoredDelay, RoundTripAndRefusals)
{
    // Source, delay in ms and date; the spread is left to its default.
    const ReceiverDelay d{DelaySource::pps, 112.4, {2026, 12, 13}};
    EXPECT_EQ(format_receiver_delay(d), "112.4 pps 2026-12-13");
    const auto back = parse_receiver_delay("112.4 pps 2026-12-13");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, DelaySource::pps);
    EXPECT_EQ(back->ms, 112.4);
    EXPECT_EQ(back->date, (CivilDate{2026, 12, 13}));
    EXPECT_EQ(parse_receiver_delay("80 hand 2026-01-02")->source, DelaySource::by_hand);
    EXPECT_EQ(parse_receiver_delay("80 clock 2026-01-02")->source, DelaySource::synced_clock);
    EXPECT_LT(back->spread_ms, 0) << "a delay stored without its spread has none";
    // A measured delay keeps its spread, which the time server's settings are drawn from.
    const ReceiverDelay measured{DelaySource::pps, 112.4, {2026, 12, 13}, false, 3.25};
    EXPECT_EQ(format_receiver_delay(measured), "112.4 pps 2026-12-13 spread 3.2");
    EXPECT_DOUBLE_EQ(parse_receiver_delay("112.4 pps 2026-12-13 spread 3.2")->spread_ms, 3.2);
    // The window and the service may run in different locales: a point is
    // written under any, and a comma written before is still read.
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8"}) {
        // Locales whose decimal separator is a comma, where a locale-following number format would
        // write "112,4".
        ScopedLocale locale(name);
        ASSERT_TRUE(locale.ok()) << name << " is not installed (tools/test generates it)";
        EXPECT_EQ(format_receiver_delay(measured), "112.4 pps 2026-12-13 spread 3.2") << name;
        EXPECT_DOUBLE_EQ(parse_receiver_delay("112.4 pps 2026-12-13 spread 3.2")->ms, 112.4) << name;
    }
    // Read under the test's own locale, a comma still parses to 112.4.
    EXPECT_DOUBLE_EQ(parse_receiver_delay("112,4 pps 2026-12-13")->ms, 112.4);
    // Each is refused: a missing field, a negative or too large delay, an unknown source word, a
    // date that does not exist, text after the date or the spread, nan in either number, a spread
    // without a value, and a negative spread.
    for (const char* bad : {"", "112", "112 pps", "-5 pps 2026-12-13", "2500 pps 2026-12-13",
                            "112 gps 2026-12-13", "112 pps 2026-02-30", "112 pps 2026-12-13 x", "nan pps 2026-12-13",
                            "112 pps 2026-12-13 spread", "112 pps 2026-12-13 spread -1",
                            "112 pps 2026-12-13 spread 3 x", "112 pps 2026-12-13 spread nan"})
        EXPECT_FALSE(parse_receiver_delay(bad)) << bad;
}

}  // namespace
