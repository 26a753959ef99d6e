// sim_settings: what the simulated receiver sends and pulses, changed by name from the command line or stdin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class SentenceKind { gga, rmc };
enum class PpsLine { none, cts, dsr, dcd };

struct SimSettings {
    std::vector<SentenceKind> order{SentenceKind::gga, SentenceKind::rmc};
    bool rmc_enabled = true;
    bool silenced = false;
    int quality = 1;
    int satellites = 8;
    int decimals = 2;
    std::string position = "4807.0380,N,01131.0000,E";
    std::string altitude = "545.4";
    std::string date;  // ddmmyy; empty: the real UTC date of each second
    // GGA and RMC are sent once for each talker, in this order; talkers
    // after the first name their time talker_skew_s off (a receiver whose
    // talkers disagree).
    std::vector<std::string> talkers{"GP"};
    int talker_skew_s = 0;
    std::vector<std::string> extras;  // sentence bodies, without $ and *hh
    int latency_ms = 100;
    // GSV sentences after GGA and RMC fill each second's share of the line
    // to this percentage (0: none): a busy line, no pause between seconds.
    int busy_percent = 0;
    int latency_jitter_ms = 0;  // each second's sentences start latency +- this
    int utc_offset_s = 0;  // the receiver's UTC ahead of the machine's clock
    PpsLine pps = PpsLine::none;
    int pps_width_ms = 100;
    bool pps_active_high = true;
    int pps_drift_ms = 0;   // each pulse this much later in its second than the one before
    bool pps_flap = false;  // two more changes within each second
};

enum class SettingResult { applied, unknown_name, bad_value, missing_value, unexpected_value };

// Applies setting name (without dashes) with value; has_value tells an empty
// value from none. On bad_value, error says what was expected.
SettingResult apply_setting(std::string_view name, bool has_value, std::string_view value, SimSettings& settings,
                            std::string& error);

// True when name takes a value (quality, date, ...), false for flags
// (no-rmc, silence, ...) and unknown names.
bool setting_takes_value(std::string_view name);

const char* pps_line_name(PpsLine line);
