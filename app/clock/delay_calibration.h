// delay_calibration: a receiver's delay from samples taken once a second,
// and its stored form.
#pragma once

#include "clock/precision.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DelayEstimate {
    double median_ms;
    double spread_ms;  // from the 10th to the 90th percentile
};

// Samples over a spread wider than this are not a delay that can be trusted.
inline constexpr double delay_max_spread_ms = 50.0;
inline constexpr double delay_max_ms = 2000.0;

// None without samples.
std::optional<DelayEstimate> delay_estimate(std::vector<double> samples_ms);

// The settings key of a receiver: "receiver_delay:" and its device.
std::string receiver_delay_key(std::string_view device);

// "112.4 pps 2026-12-13", with " spread 3.2" when the spread is known;
// sources "pps", "clock", "hand".
std::string format_receiver_delay(const ReceiverDelay& delay);
// None for anything else, or a delay outside 0 to 2000 ms.
std::optional<ReceiverDelay> parse_receiver_delay(std::string_view text);
