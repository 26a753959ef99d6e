// history_log: every correction and, once a minute, the live offset, as CSV
// lines in the settings folder, so the History page can draw them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// undone: a step taken back by something else (a time service); its step_ms
// is the step, offset_ms the offset once it was seen.
enum class HistoryKind { correction, offset, undone };
enum class HistorySource { pps, nmea_calibrated, nmea };

struct HistoryRecord {
    std::int64_t unix_ms;   // UTC moment, PC clock after the event
    HistoryKind kind;
    HistorySource source;
    double offset_ms;       // PC clock minus GPS time before the event
    double step_ms;         // the step made (corrections; 0 when left alone)
};

// Appends one line to the log next to the settings file; the log is rotated
// at 1 MB and three old ones are kept. A rotation that cannot finish (a file
// held open) loses no line: it is tried again at the next append. Any
// thread; failures are ignored.
void history_log_append(const HistoryRecord& record);

// The current log's path.
std::string history_log_file();

// The size past which the log is rotated, and the old logs kept
// (file.1 the newest, file.3 the oldest).
inline constexpr long long history_log_limit_bytes = 1024 * 1024;
inline constexpr int history_log_kept = 3;

inline constexpr const char* history_log_header = "time_utc,kind,source,offset_ms,step_ms";

// One CSV line without its line end:
// "2026-12-13T10:15:00.123Z,correction,pps,-100.041,100.041".
std::string history_log_format(const HistoryRecord& record);

// Parses one line (a trailing CR is allowed); false for the header and for
// anything malformed.
bool history_log_parse(std::string_view line, HistoryRecord& record);

// The records of one file in their order; malformed lines and a last line
// without its line end (torn by a crash) are skipped. Empty when unreadable.
std::vector<HistoryRecord> history_log_read_file(const std::string& file);

// The records of file.3, file.2, file.1, a log a rotation left aside and
// file, oldest first.
std::vector<HistoryRecord> history_log_read(const std::string& file);

// Writes the whole history of log (the rotated files oldest first, then the
// current one) under one header to destination, replacing it. False with a
// message (UTF-8) in error on failure.
bool history_log_export(const std::string& log, const std::string& destination, std::string& error);
