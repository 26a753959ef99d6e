// settings: one key at a time against the file, with a cache of its last content.
#include "core/settings.h"

#include "core/debug_trace.h"
#include "core/file_replace.h"
#include "core/settings_format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

// The content of the file last scanned; reused while nothing was written and
// the file keeps its name and size.
struct SettingsCache {
    bool stale = true;
    std::string file_name;
    std::string content;
};

// The GUI thread and the analysis thread both read and write settings: every
// operation holds this lock from open to close. Never destroyed: the analysis
// thread may still write a setting while the process exits.
std::mutex& settings_lock = *new std::mutex;
SettingsCache& settings_cache = *new SettingsCache;
std::string& settings_path = *new std::string(settings_default_file_name);
std::string& state_path = *new std::string;
// The last write refused, so that a setting written again and again is
// reported once.
std::string& last_refusal = *new std::string;

class File {
public:
    explicit File(std::FILE* f) : f_(f) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (f_ != nullptr)
            std::fclose(f_);
    }
    explicit operator bool() const { return f_ != nullptr; }
    std::FILE* get() const { return f_; }
    // false when the close failed.
    bool close()
    {
        std::FILE* f = f_;
        f_ = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }

private:
    std::FILE* f_;
};

std::optional<std::string> read_whole(std::FILE* f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return std::nullopt;
    const long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return std::nullopt;
    std::string content(static_cast<std::size_t>(size), '\0');
    const std::size_t got = std::fread(content.data(), 1, content.size(), f);
    content.resize(got);
    if (std::ferror(f))
        return std::nullopt;
    return content;
}

// Locates key's line, scanning the cached content when it still matches the
// file's name and size and reading the file again otherwise. No value: the
// file could not be read.
std::optional<std::optional<SettingsLineSpan>> find_key(const std::string& file_name, std::FILE* f,
                                                        std::string_view key)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return std::nullopt;
    const long size = std::ftell(f);
    if (size < 0)
        return std::nullopt;
    if (settings_cache.stale || settings_cache.file_name != file_name ||
        settings_cache.content.size() != static_cast<std::size_t>(size)) {
        auto content = read_whole(f);
        if (!content)
            return std::nullopt;
        settings_cache.content = std::move(*content);
        settings_cache.file_name = file_name;
        settings_cache.stale = false;
    }
    return settings_find_key(settings_cache.content, key);
}

// The line at span, read from the file itself rather than from the cache.
std::optional<std::string> read_line_at(std::FILE* f, SettingsLineSpan span)
{
    if (span.offset > static_cast<std::size_t>(LONG_MAX) ||
        std::fseek(f, static_cast<long>(span.offset), SEEK_SET) != 0)
        return std::nullopt;
    std::string line(span.length, '\0');
    if (std::fread(line.data(), 1, line.size(), f) != line.size())
        return std::nullopt;
    return line;
}

void copy_default(std::string& value, std::size_t capacity, const char* default_text)
{
    const std::size_t limit = capacity == 0 ? 0 : capacity - 1;
    value.assign(default_text, std::min(std::strlen(default_text), limit));
}

int read_locked(const std::string& file_name, std::string_view key, std::string& value, std::size_t capacity,
                const char* default_text)
{
    // A file the program may not change (an administrator's, read-only) is
    // still read; only writes to it fail.
    File f(std::fopen(file_name.c_str(), "rb"));
    if (!f) {
        if (default_text == nullptr)
            return SETTINGS_ERROR;
        copy_default(value, capacity, default_text);
        return SETTINGS_DEFAULTED;
    }

    // The cache found the line; the value comes from the file. When the two
    // disagree (the file was edited behind our back, same size), look again
    // with the cache reloaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto found = find_key(file_name, f.get(), key);
        if (!found || !*found)
            break;
        const auto line = read_line_at(f.get(), **found);
        if (line) {
            const auto parsed = settings_parse_line(std::string_view(*line).substr(0, line->size() - 1));
            if (parsed && parsed->key == key) {
                value = settings_decode_value(parsed->value);
                return f.close() ? SETTINGS_FOUND : SETTINGS_ERROR;
            }
        }
        settings_cache.stale = true;
    }

    if (!f.close())
        return SETTINGS_ERROR;
    if (default_text != nullptr)
        copy_default(value, capacity, default_text);
    return SETTINGS_DEFAULTED;
}

int write_locked(const std::string& file_name, std::string_view key, std::string_view value)
{
    // Such a line could never be found again; say so rather than write it.
    if (!settings_key_is_writable(key) || (!value.empty() && value.back() == '\\'))
        return -1;

    std::FILE* opened = std::fopen(file_name.c_str(), "r+b");
    // Created only when it does not exist: "w+b" empties a file.
    if (opened == nullptr && errno == ENOENT)
        opened = std::fopen(file_name.c_str(), "w+b");
    File f(opened);
    if (!f)
        return -1;

    // The whole file is read afresh: the line to replace is located in what
    // is written back, never in an older copy.
    auto content = read_whole(f.get());
    settings_cache.stale = true;
    if (!content)
        return -1;

    const std::string line = settings_format_line(key, value);
    auto span = settings_find_key(*content, key);
    if (!span) {
        // A last line without LF is never found; ending it and appending
        // would make it the key's first line and hide the value written now.
        const std::size_t last_start = content->rfind('\n') == std::string::npos ? 0 : content->rfind('\n') + 1;
        const auto last = settings_parse_line(std::string_view(*content).substr(last_start));
        if (last_start < content->size() && last && last->key == key)
            span = SettingsLineSpan{last_start, content->size() - last_start};
    }
    int result = 1;
    if (!span) {
        std::string tail;
        if (!content->empty() && content->back() != '\n')
            tail = "\r\n";
        tail += line;
        if (std::fseek(f.get(), 0, SEEK_END) != 0 ||
            std::fwrite(tail.data(), 1, tail.size(), f.get()) != tail.size() || std::fflush(f.get()) != 0)
            result = -1;
    } else {
        std::string replaced;
        replaced.reserve(content->size() + line.size());
        replaced.append(*content, 0, span->offset);
        replaced.append(line);
        replaced.append(*content, span->offset + span->length);
        if (!f.close())
            return -1;
        if (file_replace_contents(file_name, replaced) != 0)
            result = -1;
    }
    if (!f.close())
        return -1;
    return result;
}

// The leading integer, as the C runtime's atoi reads it, saturated to int.
int leading_int(const std::string& text)
{
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

}  // namespace

void settings_set_file_name(std::string file_name)
{
    std::lock_guard lock(settings_lock);
    settings_path = std::move(file_name);
    state_path.clear();
}

void settings_set_state_file(std::string file_name)
{
    std::lock_guard lock(settings_lock);
    state_path = std::move(file_name);
}

std::string settings_file_name()
{
    std::lock_guard lock(settings_lock);
    return state_path.empty() ? settings_path : state_path;
}

int settings_read(std::string_view key, std::string& value, std::size_t capacity, const char* default_text)
{
    std::lock_guard lock(settings_lock);
    if (!state_path.empty()) {
        const int kept = read_locked(state_path, key, value, capacity, nullptr);
        if (kept == SETTINGS_FOUND)
            return kept;
    }
    return read_locked(settings_path, key, value, capacity, default_text);
}

int settings_write(const std::string& file_name, std::string_view key, std::string_view value)
{
    std::lock_guard lock(settings_lock);
    errno = 0;
    const int result = write_locked(file_name, key, value);
    if (result == 1) {
        last_refusal.clear();
        return result;
    }
    // Callers keep the value in memory; whoever runs the program learns
    // that it will not be there next time.
    const char* reason = errno != 0 ? std::strerror(errno) : "the value cannot be stored";
    std::string refusal = std::string(key) + " in " + file_name + ": " + reason;
    if (refusal != last_refusal) {
        debug_trace("settings: %s was not kept\n", refusal.c_str());
        last_refusal = std::move(refusal);
    }
    return result;
}

int settings_get_bool(std::string_view key, bool& value, bool default_value)
{
    std::string text;
    const int result = settings_read(key, text, 10, default_value ? "TRUE" : "FALSE");
    if (result == SETTINGS_ERROR)
        return result;
    value = text == "TRUE";
    return result;
}

int settings_get_int(std::string_view key, int& value, int default_value)
{
    char default_text[32];
    std::snprintf(default_text, sizeof default_text, "%d", default_value);
    std::string text;
    const int result = settings_read(key, text, 100, default_text);
    if (result == SETTINGS_ERROR)
        return result;
    value = leading_int(text);
    return result;
}

int settings_get_double(std::string_view key, double& value, double default_value)
{
    char default_text[400];
    std::snprintf(default_text, sizeof default_text, "%f", default_value);
    std::string text;
    const int result = settings_read(key, text, 100, default_text);
    if (result == SETTINGS_ERROR)
        return result;
    // The file holds a point; strtod wants the locale's separator.
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, std::localeconv()->decimal_point);
    value = std::strtod(text.c_str(), nullptr);
    return result;
}

int settings_set_bool(std::string_view key, bool value)
{
    return settings_write(settings_file_name(), key, value ? "TRUE" : "FALSE");
}

int settings_set_int(std::string_view key, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    return settings_write(settings_file_name(), key, text);
}

int settings_set_double(std::string_view key, double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    std::string written = text;
    // Whatever the locale, the file holds a point.
    if (const auto comma = written.find(','); comma != std::string::npos)
        written[comma] = '.';
    return settings_write(settings_file_name(), key, written);
}
