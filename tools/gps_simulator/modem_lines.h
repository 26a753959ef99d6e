// modem_lines: the modem lines the simulator drives, published in the --lines file (a SimLines).
#pragma once

#include "event_log.h"

#include <cstdint>
#include <string>

struct SimLines;

class ModemLines {
public:
    explicit ModemLines(const EventLog& log) : log_(log) {}
    ModemLines(const ModemLines&) = delete;
    ModemLines& operator=(const ModemLines&) = delete;
    ~ModemLines();

    // Creates or truncates path as a SimLines for pty_path, holding the
    // current lines. False with a message on failure.
    bool publish(const std::string& path, const std::string& pty_path, std::string& error);

    // The lines now belong to another pseudo-terminal (plugged in again).
    void move_to(const std::string& pty_path);

    // The level lines start at, as if held since power-on: no edge.
    void set_initial(std::uint32_t lines) { lines_ = lines; }

    // Drives bit (TIOCM_CTS, TIOCM_DSR, TIOCM_CD or TIOCM_RI) to level; a
    // change is published, counted, woken and logged as an edge. One
    // thread at a time.
    void set(std::uint32_t bit, bool level);

    std::uint32_t lines() const { return lines_; }

private:
    const EventLog& log_;
    std::uint32_t lines_ = 0;
    SimLines* shared_ = nullptr;
};
