// sim_settings: the table of named settings and the checks of their values.
#include "sim_settings.h"

#include <charconv>

namespace {

// The whole text must be consumed, so "12x", "", " 5" and "+5" all fail, because from_chars takes
// no sign "+" and no leading space. An overflowing number fails through ec. A value outside
// low..high also fails: "10" against 0..9 is rejected. On any failure out keeps its old value.
bool parse_int(std::string_view text, int low, int high, int& out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// This is true for empty text. That is how an empty coordinate field in position, or an absent
// fraction in altitude, passes.
bool all_of(std::string_view text, bool (*ok)(char))
{
    for (const char c : text)
        if (!ok(c))
            return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_coordinate_char(char c) { return is_digit(c) || c == '.'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Printable ASCII only. '$' and '*' are kept out because they mark a sentence's start and its
// checksum.
bool is_body_char(char c) { return c >= 0x20 && c <= 0x7e && c != '$' && c != '*'; }

// There is always at least one part, and n commas give n+1 parts. For example, "" gives one empty
// part, and "a," gives "a" and "".
std::vector<std::string_view> split_commas(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

// Latitude ddmm.mmmm,N|S,longitude dddmm.mmmm,E|W; empty fields allowed,
// as receivers without a position send them.
bool valid_position(std::string_view text)
{
    // Exactly three commas are needed, and ",,," passes with four empty fields. The coordinate
    // fields are checked only for their characters (digits and dots), not for the ddmm layout.
    const auto f = split_commas(text);
    return f.size() == 4 && all_of(f[0], is_coordinate_char) && (f[1] == "N" || f[1] == "S" || f[1].empty()) &&
           all_of(f[2], is_coordinate_char) && (f[3] == "E" || f[3] == "W" || f[3].empty());
}

// An optional leading minus, then one or more digits, then optionally a dot followed by at least
// one digit. "-12.5" and "7" pass, while "12.", ".5" and "-" fail.
bool valid_altitude(std::string_view text)
{
    if (!text.empty() && text[0] == '-')
        text.remove_prefix(1);
    const auto point = text.find('.');
    const auto whole = text.substr(0, point);
    const auto fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    return !whole.empty() && all_of(whole, is_digit) && all_of(fraction, is_digit) &&
           (point == std::string_view::npos || !fraction.empty());
}

// Always returns true, so it can be the whole body of a flag's lambda.
bool set_flag(bool& flag, bool value)
{
    flag = value;
    return true;
}

// expected has two jobs: it marks whether the setting takes a value, and it is quoted in the
// bad_value message.
struct Setting {
    const char* name;
    const char* expected;  // nullptr: a flag
    bool (*apply)(std::string_view value, SimSettings& s);
};

// find_setting looks up names by exact match, and all the names here are distinct. Each apply
// writes only into the SimSettings it is given and reports whether the value was accepted. The
// lambdas capture nothing, so they convert to the function pointer in Setting.
const Setting settings_table[] = {
    {"quality", "a fix quality digit 0..9",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 9, s.quality); }},
    {"satellites", "a satellite count 0..99",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 99, s.satellites); }},
    {"decimals", "0..3 decimals", [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 3, s.decimals); }},
    {"latency", "milliseconds 0..5000",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 5000, s.latency_ms); }},
    {"busy", "a percentage of the line 0..99",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 99, s.busy_percent); }},
    {"latency-jitter", "milliseconds 0..500",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 500, s.latency_jitter_ms); }},
    {"utc-offset", "seconds -2000000000..2000000000",
     [](std::string_view v, SimSettings& s) { return parse_int(v, -2000000000, 2000000000, s.utc_offset_s); }},
    {"position", "ddmm.mmmm,N|S,dddmm.mmmm,E|W",
     [](std::string_view v, SimSettings& s) {
         if (!valid_position(v))
             return false;
         s.position = v;
         return true;
     }},
    {"altitude", "metres, such as 545.4",
     [](std::string_view v, SimSettings& s) {
         if (!valid_altitude(v))
             return false;
         s.altitude = v;
         return true;
     }},
    {"date", "ddmmyy (six digits) or auto",
     [](std::string_view v, SimSettings& s) {
         // "auto" empties date. The empty string is what SimSettings reads as "use each second's
         // real UTC date".
         if (v == "auto") {
             s.date.clear();
             return true;
         }
         // Only six digits are checked, not whether they form a real day and month.
         if (v.size() != 6 || !all_of(v, is_digit))
             return false;
         s.date = v;
         return true;
     }},
    {"talker", "a talker of 1 to 3 letters or digits, such as GP or GN, or up to 8 of them with commas (GP,GN)",
     [](std::string_view v, SimSettings& s) {
         // Rules out an empty part, so "", "GP," and "GP,,GN" all fail. More than 8 parts also
         // fails. An accepted list replaces the old one entirely.
         const auto talkers = split_commas(v);
         if (talkers.size() > 8)
             return false;
         for (const std::string_view t : talkers)
             if (t.empty() || t.size() > 3 || !all_of(t, is_alnum))
                 return false;
         s.talkers.assign(talkers.begin(), talkers.end());
         return true;
     }},
    {"talker-skew", "seconds -86400..86400",
     [](std::string_view v, SimSettings& s) { return parse_int(v, -86400, 86400, s.talker_skew_s); }},
    {"order", "gga,rmc or rmc,gga or gga or rmc",
     [](std::string_view v, SimSettings& s) {
         using K = SentenceKind;
         // Only these four exact spellings are accepted. Upper case or spaces are rejected.
         if (v == "gga,rmc")
             s.order = {K::gga, K::rmc};
         else if (v == "rmc,gga")
             s.order = {K::rmc, K::gga};
         else if (v == "gga")
             s.order = {K::gga};
         else if (v == "rmc")
             s.order = {K::rmc};
         else
             return false;
         return true;
     }},
    {"extra", "a sentence body of printable characters without $ or *, such as GPGSV,1,1,00",
     [](std::string_view v, SimSettings& s) {
         // Each accepted extra is appended, so repeating the setting adds more sentences. Only
         // no-extra removes them.
         if (v.empty() || !all_of(v, is_body_char))
             return false;
         s.extras.emplace_back(v);
         return true;
     }},
    {"pps", "cts, dsr, dcd or none",
     [](std::string_view v, SimSettings& s) {
         // Compares against pps_line_name, so the accepted names are exactly the ones that
         // function prints.
         for (const PpsLine line : {PpsLine::none, PpsLine::cts, PpsLine::dsr, PpsLine::dcd})
             if (v == pps_line_name(line)) {
                 s.pps = line;
                 return true;
             }
         return false;
     }},
    {"pps-width", "milliseconds 1..999",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 1, 999, s.pps_width_ms); }},
    {"pps-polarity", "high or low",
     [](std::string_view v, SimSettings& s) {
         if (v != "high" && v != "low")
             return false;
         s.pps_active_high = v == "high";
         return true;
     }},
    {"pps-drift", "milliseconds 0..500 a second",
     [](std::string_view v, SimSettings& s) { return parse_int(v, 0, 500, s.pps_drift_ms); }},
    {"pps-flap", nullptr, [](std::string_view, SimSettings& s) { return set_flag(s.pps_flap, true); }},
    {"pps-steady", nullptr, [](std::string_view, SimSettings& s) { return set_flag(s.pps_flap, false); }},
    {"no-rmc", nullptr, [](std::string_view, SimSettings& s) { return set_flag(s.rmc_enabled, false); }},
    {"rmc", nullptr, [](std::string_view, SimSettings& s) { return set_flag(s.rmc_enabled, true); }},
    {"silence", nullptr, [](std::string_view, SimSettings& s) { return set_flag(s.silenced, true); }},
    {"resume", nullptr, [](std::string_view, SimSettings& s) { return set_flag(s.silenced, false); }},
    {"no-extra", nullptr,
     [](std::string_view, SimSettings& s) {
         // Empties the list that the extra setting appends to.
         s.extras.clear();
         return true;
     }},
};

// A linear, case-sensitive search. It returns nullptr for an unknown name.
const Setting* find_setting(std::string_view name)
{
    for (const Setting& s : settings_table)
        if (name == s.name)
            return &s;
    return nullptr;
}

}  // namespace

// Checks run in a fixed order: an unknown name first, then a flag given a value, then a value
// setting given none. error is written only on bad_value.
SettingResult apply_setting(std::string_view name, bool has_value, std::string_view value, SimSettings& settings,
                            std::string& error)
{
    const Setting* setting = find_setting(name);
    if (setting == nullptr)
        return SettingResult::unknown_name;
    if (setting->expected == nullptr) {
        if (has_value)
            return SettingResult::unexpected_value;
        // The flags' lambdas ignore the value and always return true, so the result is not
        // checked.
        setting->apply({}, settings);
        return SettingResult::applied;
    }
    if (!has_value)
        return SettingResult::missing_value;
    // Applied to a copy so that a rejected value changes nothing.
    SimSettings changed = settings;
    // For example, quality with "12" fails the range check. settings is left unchanged, and error
    // becomes "quality: expected a fix quality digit 0..9, got '12'".
    if (!setting->apply(value, changed)) {
        error = std::string(name) + ": expected " + setting->expected + ", got '" + std::string(value) + "'";
        return SettingResult::bad_value;
    }
    settings = std::move(changed);
    return SettingResult::applied;
}

// False both for flags and for unknown names, since only value settings have a non-null expected.
bool setting_takes_value(std::string_view name)
{
    const Setting* setting = find_setting(name);
    return setting != nullptr && setting->expected != nullptr;
}

// PpsLine::none, and any value outside the four enumerators, both give "none".
const char* pps_line_name(PpsLine line)
{
    switch (line) {
    case PpsLine::cts:
        return "cts";
    case PpsLine::dsr:
        return "dsr";
    case PpsLine::dcd:
        return "dcd";
    case PpsLine::none:
        break;
    }
    return "none";
}
