// text_escape: C escapes in raw commands, and printable log text for any bytes.
#pragma once

#include <string>
#include <string_view>

// Decodes \r \n \t \0 (a NUL, never octal), \xHH (one or two hex digits) and
// \\. False with a message on any other escape or a trailing backslash.
bool decode_escapes(std::string_view text, std::string& out, std::string& error);

// bytes with \r \n \t \0 \\ and \xHH for the other unprintable bytes, so a log
// line stays one line.
std::string escape_for_log(std::string_view bytes);
