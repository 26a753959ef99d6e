// history_log: CSV lines next to the settings file, each written whole by one
// write, rotated at history_log_limit_bytes with history_log_kept old files.
#include "core/history_log.h"

#include "core/settings.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// Never destroyed: the analysis thread may still write while the process ends.
std::mutex& log_lock = *new std::mutex;

constexpr std::int64_t ms_per_day = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool is_leap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(std::int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

const char* kind_name(HistoryKind kind)
{
    switch (kind) {
    case HistoryKind::correction:
        return "correction";
    case HistoryKind::undone:
        return "undone";
    case HistoryKind::offset:
        break;
    }
    return "offset";
}

const char* source_name(HistorySource source)
{
    switch (source) {
    case HistorySource::pps:
        return "pps";
    case HistorySource::nmea_calibrated:
        return "nmea_calibrated";
    case HistorySource::nmea:
        break;
    }
    return "nmea";
}

std::string format_ms(double value)
{
    // No "-0.000"; a point whatever the locale.
    if (std::fabs(value) < 0.0005)
        value = 0.0;
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(text, sizeof text, "%.3f", value);
    return text;
}

// Reads a fixed number of digits at pos.
bool digits(std::string_view text, std::size_t& pos, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return false;
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

bool parse_time(std::string_view text, std::int64_t& unix_ms)
{
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    int ms = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (count < 3)
                ms = ms * 10 + (text[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0)
            return false;
        for (; count < 3; ++count)
            ms *= 10;
    }
    if (!expect(text, pos, 'Z') || pos != text.size())
        return false;
    unix_ms = days_from_civil(year, month, day) * ms_per_day +
              ((hour * 60 + minute) * 60 + static_cast<std::int64_t>(second)) * 1000 + ms;
    return true;
}

bool parse_number(std::string_view text, double& value)
{
    if (text.empty() || text.size() > 64)
        return false;
    const std::string copy(text);
    char* end = nullptr;
    value = g_ascii_strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(value);
}

long long file_size(const std::string& file)
{
    GStatBuf st;
    if (g_stat(file.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

bool ends_with_line_end(const std::string& file)
{
    std::FILE* f = g_fopen(file.c_str(), "rb");
    if (f == nullptr)
        return true;
    int last = '\n';
    if (std::fseek(f, -1, SEEK_END) == 0)
        last = std::fgetc(f);
    std::fclose(f);
    return last == '\n';
}

std::string rotated_name(const std::string& file, int n)
{
    return file + "." + std::to_string(n);
}

// The name a full log goes to first, until it has found its place as file.1.
std::string rotating_name(const std::string& file)
{
    return file + ".rotating";
}

bool exists(const std::string& file)
{
    return g_file_test(file.c_str(), G_FILE_TEST_EXISTS);
}

// Moves the full log (already under rotating_name) to file.1, the old ones
// up by one, the oldest away. Each rename goes to a free name, so a step
// that fails (a file held open by a spreadsheet or a virus scanner) loses
// nothing and the next rotation goes on from there; false until all is done.
bool settle_rotation(const std::string& file)
{
    int free = 1;
    while (free <= history_log_kept && exists(rotated_name(file, free)))
        ++free;
    if (free > history_log_kept) {
        if (g_remove(rotated_name(file, history_log_kept).c_str()) != 0)
            return false;
        free = history_log_kept;
    }
    for (int n = free - 1; n >= 1; --n)
        if (g_rename(rotated_name(file, n).c_str(), rotated_name(file, n + 1).c_str()) != 0)
            return false;
    return g_rename(rotating_name(file).c_str(), rotated_name(file, 1).c_str()) == 0;
}

// The current log is moved aside first: when it cannot be, it is appended
// to beyond the limit. One left aside by an earlier rotation that did not
// finish is settled before the current one moves.
void rotate(const std::string& file)
{
    if (exists(rotating_name(file)) && !settle_rotation(file))
        return;
    if (g_rename(file.c_str(), rotating_name(file).c_str()) != 0)
        return;
    settle_rotation(file);
}

}  // namespace

std::string history_log_file()
{
    gchar* folder = g_path_get_dirname(settings_file_name().c_str());
    gchar* path = g_build_filename(folder, "corvanta-history.csv", nullptr);
    std::string result = path;
    g_free(path);
    g_free(folder);
    return result;
}

std::string history_log_format(const HistoryRecord& record)
{
    const std::int64_t ms = record.unix_ms;
    std::int64_t days = ms / ms_per_day;
    std::int64_t rest = ms % ms_per_day;
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    std::int64_t year;
    int month;
    int day;
    civil_from_days(days, year, month, day);
    char time[64];
    std::snprintf(time, sizeof time, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month,
                  day, static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                  static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
    return std::string(time) + "," + kind_name(record.kind) + "," + source_name(record.source) + "," +
           format_ms(record.offset_ms) + "," + format_ms(record.step_ms);
}

bool history_log_parse(std::string_view line, HistoryRecord& record)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view fields[5];
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (count == 5)
            return false;
        fields[count++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (count != 5)
        return false;
    HistoryRecord r{};
    if (!parse_time(fields[0], r.unix_ms))
        return false;
    if (fields[1] == "correction")
        r.kind = HistoryKind::correction;
    else if (fields[1] == "offset")
        r.kind = HistoryKind::offset;
    else if (fields[1] == "undone")
        r.kind = HistoryKind::undone;
    else
        return false;
    if (fields[2] == "pps")
        r.source = HistorySource::pps;
    else if (fields[2] == "nmea_calibrated")
        r.source = HistorySource::nmea_calibrated;
    else if (fields[2] == "nmea")
        r.source = HistorySource::nmea;
    else
        return false;
    if (!parse_number(fields[3], r.offset_ms) || !parse_number(fields[4], r.step_ms))
        return false;
    record = r;
    return true;
}

void history_log_append(const HistoryRecord& record)
{
    const std::string line = history_log_format(record) + "\n";
    std::lock_guard lock(log_lock);
    const std::string file = history_log_file();
    long long size = file_size(file);
    if (size > 0 && size + static_cast<long long>(line.size()) > history_log_limit_bytes) {
        rotate(file);
        size = file_size(file);
    }
    std::string text;
    if (size <= 0)
        text = std::string(history_log_header) + "\n" + line;
    else if (!ends_with_line_end(file))
        text = "\n" + line;  // after a torn line, a line of its own
    else
        text = line;
    std::FILE* f = g_fopen(file.c_str(), "ab");
    if (f == nullptr)
        return;
    // One buffer for the whole text: it reaches the file in one write.
    std::setvbuf(f, nullptr, _IOFBF, text.size() + 16);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::vector<HistoryRecord> history_log_read_file(const std::string& file)
{
    std::vector<HistoryRecord> records;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr))
        return records;
    const std::string_view text(contents, length);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            break;  // what follows the last line end is torn, or nothing
        HistoryRecord record;
        if (history_log_parse(text.substr(start, end - start), record))
            records.push_back(record);
        start = end + 1;
    }
    g_free(contents);
    return records;
}

std::vector<HistoryRecord> history_log_read(const std::string& file)
{
    std::vector<HistoryRecord> records;
    // Not across a rotation by this process.
    std::lock_guard lock(log_lock);
    // A log left aside by a rotation that has not finished lies between file.1 and file.
    std::vector<std::string> parts;
    for (int n = history_log_kept; n >= 1; --n)
        parts.push_back(rotated_name(file, n));
    parts.push_back(rotating_name(file));
    parts.push_back(file);
    for (const std::string& part_file : parts) {
        std::vector<HistoryRecord> part = history_log_read_file(part_file);
        records.insert(records.end(), part.begin(), part.end());
    }
    return records;
}

bool history_log_export(const std::string& log, const std::string& destination, std::string& error)
{
    std::string text = std::string(history_log_header) + "\n";
    for (const HistoryRecord& record : history_log_read(log))
        text += history_log_format(record) + "\n";
    GError* failure = nullptr;
    if (!g_file_set_contents(destination.c_str(), text.data(), static_cast<gssize>(text.size()), &failure)) {
        error = failure != nullptr ? failure->message : "";
        g_clear_error(&failure);
        return false;
    }
    return true;
}
