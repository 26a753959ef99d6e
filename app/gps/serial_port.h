// serial_port: the receiver's port: open, read, write, modem-line waits, the port list.
#pragma once

#include <cstdint>
#include <string>

// Slot 0 holds the receiver's port; slot 1 exists but nothing opens it.
inline constexpr int com_slot_count = 2;
inline constexpr int com_max_ports = 510;

// Once at start-up, before the reader starts.
void com_init_events();

// stop_bits and parity use the Win32 codes: stop bits 0 one, 1 one and a
// half, 2 two; parity 0 none, 1 odd, 2 even, 3 mark, 4 space. Nonzero on
// success; on failure the slot stays empty. A port still open in the slot
// is closed first.
int com_open(int slot, int port_number, int baud_rate, int byte_size, int stop_bits, int parity);

// Ends a read, write or line wait pending on the slot in another thread at
// once (they then fail), empties the slot and returns when they have ended
// and the port is closed, so that it can be opened again at once. Safe from
// any thread that is not itself using the slot.
void com_close(int slot);

// Waits until bytes arrive, the port is closed (com_close from another
// thread) or it fails; time passing alone never ends it. After a pause of the
// line it returns at the first byte, so that the moment of the return is that
// byte's arrival. Within a burst it may gather bytes up to a line's end (CR
// or LF) before it returns, so as not to wake at every byte, but never holds
// back a line's end, nor other bytes longer than com_pause_ms(baud). The
// count read, 0 when woken for nothing (call again), -1 on a failure.
int com_read(int slot, void* buffer, int count);

// How long a read within a burst waits for a line to end before it hands
// over what has come: the time of 100 bytes at the baud rate (an NMEA
// sentence is at most 82), at least 30 ms.
inline int com_pause_ms(int baud_rate)
{
    // Ten bits a byte.
    const int ms = baud_rate > 0 ? 1000000 / baud_rate : 0;
    return ms > 30 ? ms : 30;
}

// Why the calling thread's last failed com_open or com_read failed: the
// system's error (errno, GetLastError); 0 when it failed for no system reason.
int com_last_error();

// The error is what a read or open gets once the device has gone away (an
// unplugged USB adapter), not a fault of the port or a close by another thread.
bool com_error_means_removed(int error);

// Gives up after count x 150 + 50 ms. 1 when all was written, else 0.
int com_write(int slot, const void* buffer, int count);

// Waits for a change (either edge) of CTS (use_cts nonzero) or DSR: 1 it
// changed, 0 no change within timeout_ms, -1 failure (closed, unplugged, a
// port without modem lines).
int com_wait_line_change(int slot, int use_cts, int timeout_ms);

// One change of the 1PPS line: the PC clock (UTC, 100-ns units since 1601)
// read the moment the wait returned, and the line's level after it.
struct LineEdge {
    std::int64_t time_100ns;
    bool active;
};

// As com_wait_line_change, and on 1 fills edge.
int com_wait_line_edge(int slot, int use_cts, int timeout_ms, LineEdge* edge);

// The device the port number stands for now ("/dev/serial/by-id/...",
// "/dev/ttyS0", "COM3"); empty when none.
std::string com_port_device(int port_number);

// The numbers of the ports present, ascending; at most com_max_ports.
int com_list_ports(std::int16_t* ports);

// Binds a port number to a device path (any path: a symbolic link, a
// pseudo-terminal), remembered for the user. True when it was recorded.
bool com_bind_port(int port_number, const std::string& path);
