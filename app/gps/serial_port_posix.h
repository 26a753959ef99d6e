// The Linux serial port's three files share these: the open port in its slot
// (serial_io_posix.cpp), the port numbers (port_table_posix.cpp) and waking
// a wait on the modem lines (modem_lines_posix.cpp).
#pragma once

#include "core/unique_fd.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

// One open port, shared by the operations using it. com_close empties the
// slot, ends what is pending and waits until every user has returned, so the
// descriptor (and its lock) is gone when com_close returns and never reused
// under a pending call.
struct PortHandle {
    UniqueFd fd;
    UniqueFd wake_fd;  // eventfd: written by com_close to end poll()s
    std::atomic<bool> closed{false};
    int baud = 0;
    // Canonical input with CR and LF ending a line: within a burst the kernel
    // wakes the reader once a line, not at every byte. Raw between bursts, so
    // that a burst's first byte wakes it. Only the reading thread changes it.
    bool line_mode = false;
    bool lines_refused = false;
    std::mutex waiters_lock;
    std::vector<pthread_t> line_waiters;

    PortHandle(UniqueFd port_fd, UniqueFd event_fd) : fd(std::move(port_fd)), wake_fd(std::move(event_fd)) {}
};

// The port open in the slot; null when none is, or for a slot out of range.
std::shared_ptr<PortHandle> port_in(int slot);

// The device each present port number stands for now, the table of the
// user's bindings brought up to date on the way.
std::map<int, std::string> current_ports();

// The signal a line wait is woken with does nothing but end the wait.
void install_wake_handler();

// Signals every thread waiting on the port's lines, so that its wait ends.
void wake_line_waiters(PortHandle& port);
