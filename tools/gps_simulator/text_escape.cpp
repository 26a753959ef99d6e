// text_escape: the escape decoder and encoder.
#include "text_escape.h"

#include <cstdio>

namespace {

// Maps one hex digit of either case to 0 to 15, and any other character to -1, which the \x loop
// treats as the end of the digits.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool decode_escapes(std::string_view text, std::string& out, std::string& error)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // The index steps past the backslash onto the escape letter, so a backslash as the last
        // character has nothing to name and fails.
        if (++i == text.size()) {
            error = "a lone \\ at the end (write \\\\ for a backslash)";
            return false;
        }
        switch (text[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            int value = -1;
            std::size_t digits = 0;
            // Takes at most two digits: "\x41" gives 0x41, "\x414" gives 0x41 then a plain '4',
            // and "\xg" stops at once with digits still 0.
            while (digits < 2 && i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
                value = (value < 0 ? 0 : value * 16) + hex_value(text[++i]);
                ++digits;
            }
            if (digits == 0) {
                error = "\\x without a hex digit";
                return false;
            }
            // Two hex digits give at most 0xFF, so the whole value fits the byte.
            out += static_cast<char>(value);
            break;
        }
        default:
            error = std::string("unknown escape \\") + text[i];
            return false;
        }
    }
    return true;
}

std::string escape_for_log(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == '\0')
            text += "\\0";
        else if (c == '\\')
            text += "\\\\";
        else if (u < 0x20 || u > 0x7e) {
            // Room for a backslash, x, two hex digits and the NUL; u is at most 0xFF, so two
            // digits always fit, as 0x7F gives \x7F.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
        } else
            text += c;
    }
    return text;
}
