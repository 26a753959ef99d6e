// pty_port: the pseudo-terminal the simulated receiver sits on, its --link, and what the program sends.
#pragma once

#include "event_log.h"
#include "core/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Opens the master, raw and non-blocking, and names its slave. False with a
// message on failure.
bool open_pty(UniqueFd& master, std::string& slave_path, std::string& error);

// --link: the symlink, removed at exit if it is still ours.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    // A link left by a killed run is replaced; anything else at path is kept.
    bool make(const std::string& path, const std::string& target, std::string& error);

    // Removes the link if it is still ours (the receiver was unplugged).
    void remove();

private:
    std::string path_;
    std::string target_;
};

// What the program sends to the receiver, logged a line at a time.
class RxLog {
public:
    explicit RxLog(const EventLog& log) : log_(log) {}

    void add(const char* data, std::size_t n);
    bool has_pending() const { return !pending_.empty(); }
    // A piece without its newline is logged once the program pauses.
    void flush_if_quiet();
    void flush();

private:
    const EventLog& log_;
    std::string pending_;
    std::int64_t last_ns_ = 0;
};
