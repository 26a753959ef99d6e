// serial_line: bytes to the pty master at the pace of an 8N1 serial line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct SendOutcome {
    bool stopped = false;     // stop was raised before every byte had left
    bool lost = false;        // some bytes found the port closed or its buffer full
    std::int64_t mark_ns = 0; // machine time right after the byte at mark was written
};

class SerialLine {
public:
    SerialLine(int master_fd, int baud, const std::atomic<bool>& stop)
        : fd_(master_fd), baud_(baud), stop_(stop)
    {
    }

    // Byte i leaves at start + i * 10 / baud seconds, start being earliest or,
    // while the line is still busy, the end of the previous byte. Each byte
    // is written at its due time (several at once only when they are all
    // due), never ahead of it.
    SendOutcome send(std::string_view bytes, std::int64_t earliest, std::size_t mark = static_cast<std::size_t>(-1));

    // Throws away what was sent but not read before the program closed the
    // port, as a real port would never have kept it.
    void forget_unread(const std::string& slave_path);

    // Another pseudo-terminal (plugged in again), or none (-1: unplugged,
    // everything sent is lost).
    void attach(int master_fd);
    int baud() const { return baud_; }

private:
    std::int64_t due_ns(std::int64_t start, std::size_t index) const;

    int fd_;
    int baud_;
    const std::atomic<bool>& stop_;
    std::int64_t free_at_ = 0;
    std::mutex port_mutex_;  // no write between the forgetting's open and close
};
