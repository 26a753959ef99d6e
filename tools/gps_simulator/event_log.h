// event_log: the --log file, one line per event, written whole by any thread.
#pragma once

#include "core/unique_fd.h"

#include <string>
#include <string_view>

class EventLog {
public:
    // No path: every write is dropped. False (with errno set) when path cannot be created.
    bool open(const std::string& path);
    // Appends line and a newline in one write, so lines of threads never mix.
    void write(std::string_view line) const;
    bool enabled() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
};
