// history_log: every correction and, once a minute, the live offset, as CSV
// lines in the settings folder, so the History page can draw them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class HistoryKind { correction, offset };
enum class HistorySource { pps, nmea_calibrated, nmea };

struct HistoryRecord {
    std::int64_t unix_ms;   // UTC moment, PC clock after the event
    HistoryKind kind;
    HistorySource source;
    double offset_ms;       // PC clock minus GPS time before the event
    double step_ms;         // the step made (corrections; 0 when left alone)
};

// Appends one line to the log next to the settings file; the log is rotated
// at 1 MB and three old ones are kept. Any thread; failures are ignored.
void history_log_append(const HistoryRecord& record);

// The current log's path.
std::string history_log_file();
