// test_files: whole-file I/O and existence for the Windows tests, on UTF-8 paths.
#pragma once

#include "core/wide_text_win32.h"

#include <windows.h>

#include <cstdio>
#include <string>

// Asks Windows for the path's attributes, so a directory counts as existing as well as a file.
inline bool exists(const std::string& path)
{
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void write(const std::string& path, const std::string& content)
{
    // Binary mode writes the bytes unchanged, with no CRLF translation. If the file cannot be
    // opened, nothing is written and no error is reported.
    if (std::FILE* out = _wfopen(to_wide(path).c_str(), L"wb")) {
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
    }
}

inline std::string read(const std::string& path)
{
    std::string content;
    // An unopenable or missing file reads as an empty string, the same as an empty file.
    if (std::FILE* in = _wfopen(to_wide(path).c_str(), L"rb")) {
        char buffer[4096];
        // Reads in 4096-byte chunks until fread returns 0, appending only the n bytes each call
        // delivered.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            content.append(buffer, n);
        std::fclose(in);
    }
    return content;
}
