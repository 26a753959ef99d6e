// settings_format: parsing and formatting of settings lines.
#include "core/settings_format.h"

// Skips leading blanks, tabs and CRs, then takes the key from there up to the first "=", and the
// value from between the first two quotes that no backslash precedes. For example, `  port="COM3"`
// followed by CR gives key "port" and value "COM3". The key is not trimmed, so `port ="x"` gives
// the key "port " with its blank.
std::optional<SettingsLine> settings_parse_line(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
        ++i;
    if (i == line.size() || line[i] == '#')
        return std::nullopt;

    const std::size_t start = i;
    std::optional<std::string_view> key;
    std::size_t value_start = 0;
    bool first_quote_seen = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        // Only the first "=" ends the key, so any later one, inside the quotes or not, stays in
        // the value.
        if (c == '=' && !key) {
            key = line.substr(start, i - start);
        } else if (c == '"') {
            // The byte before may lie before the key's start (a blank), which is
            // never a backslash, so looking at line[i - 1] is the same thing.
            if (i > 0 && line[i - 1] == '\\')
                continue;
            if (!first_quote_seen) {
                first_quote_seen = true;
                value_start = i + 1;
            } else {
                // Two counted quotes but no "=" before them: not a setting.
                if (!key)
                    return std::nullopt;
                // Whatever follows the closing quote, such as the CR of a CRLF line, is ignored.
                return SettingsLine{*key, line.substr(value_start, i - value_start)};
            }
        }
    }
    // A line with fewer than two counted quotes is not a setting.
    return std::nullopt;
}

// Walks the content one LF-ended line at a time. The span covers the whole line with its LF, so a
// writer can replace or cut it in one step. For example, in a first line `a="1"` with LF and a
// second `b="2"` with LF, key "b" gives offset 6 and length 6.
std::optional<SettingsLineSpan> settings_find_key(std::string_view content, std::string_view key)
{
    std::size_t line_start = 0;
    while (line_start < content.size()) {
        const std::size_t lf = content.find('\n', line_start);
        if (lf == std::string_view::npos)
            break;
        const auto parsed = settings_parse_line(content.substr(line_start, lf - line_start));
        if (parsed && parsed->key == key)
            return SettingsLineSpan{line_start, lf + 1 - line_start};
        line_start = lf + 1;
    }
    return std::nullopt;
}

// Each byte is replaced in place in a copy, so the length never changes. A value that already
// holds byte 4, 5 or 6 comes back from decoding with a CR, LF or quote there.
std::string settings_encode_value(std::string_view value)
{
    std::string out(value);
    for (char& c : out) {
        if (c == '\r')
            c = '\x04';
        else if (c == '\n')
            c = '\x05';
        else if (c == '"')
            c = '\x06';
    }
    return out;
}

std::string settings_decode_value(std::string_view stored)
{
    std::string out(stored);
    for (char& c : out) {
        if (c == '\x04')
            c = '\r';
        else if (c == '\x05')
            c = '\n';
        else if (c == '\x06')
            c = '"';
    }
    return out;
}

// The 5 reserved bytes are "=", two quotes, CR and LF. Encoding keeps the value's length, so one
// allocation is enough.
std::string settings_format_line(std::string_view key, std::string_view value)
{
    std::string line;
    line.reserve(key.size() + value.size() + 5);
    line.append(key);
    line.append("=\"");
    line.append(settings_encode_value(value));
    line.append("\"\r\n");
    return line;
}

// A leading blank or tab would be skipped by the parser, and a leading "#" would make a comment.
// An "=" would end the key early, a quote would be counted as the value's start, and a CR or LF
// would split the line.
bool settings_key_is_writable(std::string_view key)
{
    if (key.empty() || key.front() == ' ' || key.front() == '\t' || key.front() == '#')
        return false;
    return key.find_first_of("\r\n=\"") == std::string_view::npos;
}
