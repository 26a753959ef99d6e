// event_log: appends lines to the log file.
#include "event_log.h"

#include <fcntl.h>

bool EventLog::open(const std::string& path)
{
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
    return static_cast<bool>(fd_);
}

void EventLog::write(std::string_view line) const
{
    if (!fd_)
        return;
    std::string whole(line);
    whole += '\n';
    // A log that cannot be written must not stop the receiver.
    [[maybe_unused]] const auto written = ::write(fd_.get(), whole.data(), whole.size());
}
