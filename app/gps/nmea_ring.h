// nmea_ring: the received bytes, one writer (the reader thread) and two readers.
#pragma once

#include <atomic>
#include <cstddef>

// No lock: the writer stores the bytes, then publishes write_index with
// release ordering; a reader loads write_index with acquire ordering before
// it copies. A reader that falls a whole ring behind loses bytes unnoticed.
struct NmeaRing {
    static constexpr int size = 4096;
    // Relaxed atomics: a reader start zero-fills the ring while readers copy.
    std::atomic<unsigned char> bytes[size] = {};
    std::atomic<int> write_index{0};
    std::atomic<int> analysis_cursor{0};  // written only by the analysis thread
    std::atomic<int> display_cursor{0};   // written only by the GUI thread
};

enum class RingCursor { analysis, display };

// Copies at most max new bytes for that cursor's reader and advances it.
// Returns the number copied, 0 when nothing is new.
int nmea_ring_read(NmeaRing& ring, RingCursor cursor, unsigned char* destination, int max);

// The reader thread's side: stores the bytes at write_index, then publishes.
void nmea_ring_write(NmeaRing& ring, const unsigned char* source, int count);

// Zeroes the bytes; write_index and the cursors keep their values.
void nmea_ring_zero_fill(NmeaRing& ring);
