// nmea_ring: the received bytes, one writer (the reader thread) and two readers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

// No lock: the writer stores the bytes, then publishes write_index with
// release ordering; a reader loads write_index with acquire ordering before
// it copies. A cursor reader that falls a whole ring behind loses bytes
// unnoticed; a reader by stream position (nmea_ring_read_at) is told.
struct NmeaRing {
    static constexpr int size = 4096;
    // Relaxed atomics: a reader start zero-fills the ring while readers copy.
    std::atomic<unsigned char> bytes[size] = {};
    std::atomic<int> write_index{0};
    // Bytes written since the start: a byte's position in the stream.
    std::atomic<std::uint64_t> written{0};
    // Bytes being written: announced before they overwrite older ones, so
    // that a reader by position can tell a byte changed under its copy.
    std::atomic<std::uint64_t> reserved{0};
    std::atomic<int> analysis_cursor{0};  // written only by the analysis thread
    std::atomic<int> display_cursor{0};   // written only by the GUI thread
    // Lets a reader sleep until the writer publishes, instead of polling.
    std::mutex published_lock;
    std::condition_variable published;
    bool woken = false;  // under published_lock: nmea_ring_wake came
};

enum class RingCursor { analysis, display };

// Copies at most max new bytes for that cursor's reader and advances it.
// Returns the number copied, 0 when nothing is new.
int nmea_ring_read(NmeaRing& ring, RingCursor cursor, unsigned char* destination, int max);

struct RingTake {
    int count;           // bytes copied, from the position as it was on return minus count
    std::uint64_t lost;  // bytes overwritten before they could be copied
};

// Copies at most max bytes from stream position on (a count of bytes
// written since the start) and moves position past them. A reader that
// fell more than a ring behind skips to what is still there and learns how
// many it lost. The analysis cursor follows, for nmea_ring_wait.
RingTake nmea_ring_read_at(NmeaRing& ring, std::uint64_t& position, unsigned char* destination, int max);

// The reader thread's side: stores the bytes at write_index, then publishes.
void nmea_ring_write(NmeaRing& ring, const unsigned char* source, int count);

// Waits at most max for bytes new to that cursor's reader; returns at once
// when there are some.
void nmea_ring_wait(NmeaRing& ring, RingCursor cursor, std::chrono::milliseconds max);

// As nmea_ring_wait, until deadline (none: no time limit), and also ended by
// nmea_ring_wake.
void nmea_ring_wait_until(NmeaRing& ring, RingCursor cursor,
                          std::optional<std::chrono::steady_clock::time_point> deadline);

// Ends a wait without bytes: its reader has something else to do.
void nmea_ring_wake(NmeaRing& ring);

// Zeroes the bytes; write_index and the cursors keep their values.
void nmea_ring_zero_fill(NmeaRing& ring);
