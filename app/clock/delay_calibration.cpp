// delay_calibration: median and spread of delay samples; the stored form.
#include "clock/delay_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

double percentile(const std::vector<double>& sorted, double p)
{
    const double at = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

struct SourceName {
    DelaySource source;
    const char* name;
};

constexpr SourceName source_names[] = {
    {DelaySource::pps, "pps"},
    {DelaySource::synced_clock, "clock"},
    {DelaySource::by_hand, "hand"},
};

}  // namespace

std::optional<DelayEstimate> delay_estimate(std::vector<double> samples_ms)
{
    if (samples_ms.empty())
        return std::nullopt;
    std::sort(samples_ms.begin(), samples_ms.end());
    return DelayEstimate{percentile(samples_ms, 0.5), percentile(samples_ms, 0.9) - percentile(samples_ms, 0.1)};
}

std::string receiver_delay_key(std::string_view device)
{
    return "receiver_delay:" + std::string(device);
}

std::string format_receiver_delay(const ReceiverDelay& delay)
{
    const char* name = "hand";
    for (const SourceName& s : source_names)
        if (s.source == delay.source)
            name = s.name;
    char text[96];
    const int length = std::snprintf(text, sizeof text, "%.1f %s %04d-%02d-%02d", delay.ms, name, delay.date.year,
                                     delay.date.month, delay.date.day);
    // The time server's settings are drawn from how far the samples spread.
    if (delay.spread_ms >= 0 && length > 0 && static_cast<std::size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), " spread %.1f",
                      delay.spread_ms);
    return text;
}

std::optional<ReceiverDelay> parse_receiver_delay(std::string_view text)
{
    const std::string s(text);
    char name[16] = {};
    double ms = 0;
    int year = 0, month = 0, day = 0;
    int used = 0;
    if (std::sscanf(s.c_str(), "%lf %15s %d-%d-%d%n", &ms, name, &year, &month, &day, &used) != 5)
        return std::nullopt;
    double spread = -1;
    if (static_cast<std::size_t>(used) != s.size()) {
        int more = 0;
        if (std::sscanf(s.c_str() + used, " spread %lf%n", &spread, &more) != 1 ||
            static_cast<std::size_t>(used + more) != s.size() || !std::isfinite(spread) || spread < 0)
            return std::nullopt;
    }
    if (!std::isfinite(ms) || ms < 0 || ms > delay_max_ms)
        return std::nullopt;
    const CivilDate date{year, month, day};
    if (!civil_date_valid(date))
        return std::nullopt;
    for (const SourceName& n : source_names)
        if (std::string_view(name) == n.name)
            return ReceiverDelay{n.source, ms, date, false, spread};
    return std::nullopt;
}
