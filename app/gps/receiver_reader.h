// receiver_reader: the thread that owns the receiver's port and fills the byte ring.
#pragma once

#include <chrono>

// What runs beside the reader while it holds its port (the 1PPS watch):
// opened after the open, before the first read; closed after the close.
struct ReaderPortHooks {
    void (*opened)(int port_number);
    void (*closed)();
};
void receiver_reader_set_port_hooks(ReaderPortHooks hooks);

// Starts the reader thread; the analysis thread is the start-up's.
// Clears GpsFix in any case. 1 when it started the reader (or tried to), 0
// when it was running already.
int start_thread_com_read();

// Closes the port and returns when the reader thread has ended.
void stop_thread_com_read();

bool is_thread_com_read_running();

// A port or baud rate change: stop, forget the fix and the 1PPS state, start.
void restart_thread_com_read();

// While the port cannot be opened, or after its device went away, the
// reader tries again this often until it opens.
inline constexpr auto reader_retry_interval = std::chrono::seconds(2);

// A reader waiting for its receiver tries at once (the machine woke from sleep).
void reader_retry_now();
