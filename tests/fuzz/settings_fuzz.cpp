// Any bytes as the settings file: reads never fail or crash, and a write of
// one key reads back as written while every other key keeps its value.
#include "core/settings.h"
#include "core/settings_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The settings cache trusts a file of the same name and size, as it may for
// a file only the program writes; this harness rewrites the file behind its
// back, so each run takes a name of its own.
std::string scratch_file()
{
    static unsigned run = 0;
    return "/tmp/corvanta-settings-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(++run) + ".ini";
}

void put(const std::string& path, std::string_view content)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // First byte: how much of the rest is the value to write; then the value;
    // the remainder is the file.
    const std::size_t value_length = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string value(reinterpret_cast<const char*>(data) + 1, value_length);
    const std::string_view content(reinterpret_cast<const char*>(data) + 1 + value_length,
                                   size - 1 - value_length);

    // Every line through the parser, as a lookup would.
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (std::size_t lf; (lf = content.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        if (const auto line = settings_parse_line(content.substr(start, lf - start)); line && keys.size() < 8)
            keys.emplace_back(line->key);
    }

    const std::string path = scratch_file();
    put(path, content);
    settings_set_file_name(path);

    std::vector<std::string> before(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (settings_read(keys[i], before[i], 100, "") != SETTINGS_FOUND)
            std::abort();

    const char* key = "k";
    const int written = settings_write(path, key, value);
    if (!value.empty() && value.back() == '\\') {
        if (written != -1)
            std::abort();
    } else {
        // Bytes 4, 5 and 6 are how CR, LF and the quote are stored: a value
        // that holds them reads back with them turned.
        std::string back;
        if (written != 1 || settings_read(key, back, 100, nullptr) != SETTINGS_FOUND ||
            back != settings_decode_value(value))
            std::abort();
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            continue;
        std::string after;
        if (settings_read(keys[i], after, 100, "") != SETTINGS_FOUND || after != before[i])
            std::abort();
    }
    unlink(path.c_str());
    return 0;
}
