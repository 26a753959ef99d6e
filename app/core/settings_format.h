// settings_format: the key="value" line format of the settings file, without any I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct SettingsLine {
    std::string_view key;
    std::string_view value;  // as stored: bytes 4, 5 and 6 not yet turned back
};

// One line without its LF (a trailing CR is allowed). Comments, blank and
// malformed lines give nothing.
std::optional<SettingsLine> settings_parse_line(std::string_view line);

struct SettingsLineSpan {
    std::size_t offset;  // of the line's first byte
    std::size_t length;  // including its LF
};

// The first line of content that sets key (compared byte for byte). A last
// line without LF is never looked at.
std::optional<SettingsLineSpan> settings_find_key(std::string_view content, std::string_view key);

// CR, LF and the double quote become bytes 4, 5 and 6 on the way into the
// file, and back again on the way out.
std::string settings_encode_value(std::string_view value);
std::string settings_decode_value(std::string_view stored);

// key, "=", quote, encoded value, quote, CR, LF.
std::string settings_format_line(std::string_view key, std::string_view value);

// A key that the parser would find again once written: not empty, no CR, LF,
// "=" or double quote in it, and not starting with a blank, a tab or "#".
bool settings_key_is_writable(std::string_view key);
