// delay_calibration: median and spread of delay samples; the stored form.
#include "clock/delay_calibration.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Linear interpolation between the two nearest ranks of a non-empty sorted vector, with p from 0
// to 1. With five samples and p = 0.9, at = 3.6, so the result is sorted[3] plus 0.6 of the step
// up to sorted[4].
double percentile(const std::vector<double>& sorted, double p)
{
    const double at = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    // Clamped so that p = 1, or a single sample, reads the last element instead of one past it.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

struct SourceName {
    DelaySource source;
    const char* name;
};

// DelaySource::none has no entry, so formatting writes it as "hand" and parsing never yields it.
constexpr SourceName source_names[] = {
    {DelaySource::pps, "pps"},
    {DelaySource::synced_clock, "clock"},
    {DelaySource::by_hand, "hand"},
};

// A whole number with a decimal point, finite.
std::optional<double> c_number(const char* text)
{
    char* end = nullptr;
    // g_ascii_strtod reads a point whatever the locale; an empty text, trailing characters,
    // infinity or NaN give none.
    const double value = g_ascii_strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<DelayEstimate> delay_estimate(std::vector<double> samples_ms)
{
    if (samples_ms.empty())
        return std::nullopt;
    // Samples 10, 12, 14, 16, 18 give a median of 14 and a spread of 17.2 - 10.8 = 6.4.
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
    // A decimal point under any locale: the service and the window may read
    // the same file in different ones.
    char number[G_ASCII_DTOSTR_BUF_SIZE];
    std::string text = g_ascii_formatd(number, sizeof number, "%.1f", delay.ms);
    char date[16];
    // The remainders keep each field within its width, so the text always fits the 16-byte buffer.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", delay.date.year % 10000, delay.date.month % 100,
                  delay.date.day % 100);
    text += std::string(" ") + name + " " + date;
    // The time server's settings are drawn from how far the samples spread.
    if (delay.spread_ms >= 0)
        text += std::string(" spread ") + g_ascii_formatd(number, sizeof number, "%.1f", delay.spread_ms);
    return text;
}

std::optional<ReceiverDelay> parse_receiver_delay(std::string_view text)
{
    // Written before with the locale's decimal comma, or with a point.
    std::string s(text);
    for (char& c : s)
        if (c == ',')
            c = '.';
    char name[16] = {};
    char ms_text[32] = {};
    int year = 0, month = 0, day = 0;
    int used = 0;
    // %n is not counted in the return, so 5 means every field was read; used then marks where the
    // date ended, as at 20 for "112.4 pps 2026-12-13".
    if (std::sscanf(s.c_str(), "%31s %15s %d-%d-%d%n", ms_text, name, &year, &month, &day, &used) != 5)
        return std::nullopt;
    const std::optional<double> ms = c_number(ms_text);
    if (!ms)
        return std::nullopt;
    double spread = -1;
    // Anything after the date must be exactly " spread" and one number, or the whole text is
    // refused; without it the spread stays -1, unknown.
    if (static_cast<std::size_t>(used) != s.size()) {
        char spread_text[32] = {};
        int more = 0;
        if (std::sscanf(s.c_str() + used, " spread %31s%n", spread_text, &more) != 1 ||
            static_cast<std::size_t>(used + more) != s.size())
            return std::nullopt;
        const std::optional<double> value = c_number(spread_text);
        if (!value || *value < 0)
            return std::nullopt;
        spread = *value;
    }
    if (*ms < 0 || *ms > delay_max_ms)
        return std::nullopt;
    const CivilDate date{year, month, day};
    if (!civil_date_valid(date))
        return std::nullopt;
    for (const SourceName& n : source_names)
        if (std::string_view(name) == n.name)
            return ReceiverDelay{n.source, *ms, date, false, spread};
    return std::nullopt;
}
