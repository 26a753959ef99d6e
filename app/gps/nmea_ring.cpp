// nmea_ring: single-producer ring with two independent consumer cursors.
#include "gps/nmea_ring.h"

#include <algorithm>

// Each cursor is read and advanced by its own reader alone, so one call copies at most the bytes
// published between that cursor and write_index.
int nmea_ring_read(NmeaRing& ring, RingCursor which, unsigned char* destination, int max)
{
    std::atomic<int>& cursor_word = which == RingCursor::analysis ? ring.analysis_cursor : ring.display_cursor;
    int cursor = cursor_word.load(std::memory_order_relaxed);
    // The acquire load pairs with the release store in nmea_ring_write: every byte stored before
    // that publish is visible to the copy below.
    const int write_index = ring.write_index.load(std::memory_order_acquire);
    if (cursor == write_index)
        return 0;
    // Wrapped distance: with cursor 4090 and write_index 6 this gives -4084, plus 4096 is 12
    // bytes.
    int available = write_index - cursor;
    if (available < 0)
        available += NmeaRing::size;
    const int n = std::min(max, available);
    // A max of zero or less comes back as n itself, and the cursor stays where it was.
    if (n <= 0)
        return n;
    for (int i = 0; i < n; ++i) {
        destination[i] = ring.bytes[cursor].load(std::memory_order_relaxed);
        if (++cursor == NmeaRing::size)
            cursor = 0;
    }
    // The cursor moves only after the copy, so the next call starts at the first byte not yet
    // read.
    cursor_word.store(cursor, std::memory_order_relaxed);
    return n;
}

void nmea_ring_write(NmeaRing& ring, const unsigned char* source, int count)
{
    int index = ring.write_index.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        ring.bytes[index].store(source[i], std::memory_order_relaxed);
        if (++index == NmeaRing::size)
            index = 0;
    }
    // written is a running total of every byte ever written; unlike write_index it does not wrap.
    ring.written.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    // Published last, so a reader that sees this index also sees the bytes before it.
    ring.write_index.store(index, std::memory_order_release);
    // Taking the lock orders this notification after a waiter's check.
    { std::lock_guard lock(ring.published_lock); }
    ring.published.notify_all();
}

void nmea_ring_wait(NmeaRing& ring, RingCursor which, std::chrono::milliseconds max)
{
    nmea_ring_wait_until(ring, which, std::chrono::steady_clock::now() + max);
}

void nmea_ring_wait_until(NmeaRing& ring, RingCursor which,
                          std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // The caller's own cursor; the wait ends when new bytes are published or after nmea_ring_wake.
    const std::atomic<int>& cursor = which == RingCursor::analysis ? ring.analysis_cursor : ring.display_cursor;
    std::unique_lock lock(ring.published_lock);
    const auto ready = [&] {
        return ring.woken || ring.write_index.load(std::memory_order_acquire) != cursor.load(std::memory_order_relaxed);
    };
    if (deadline)
        ring.published.wait_until(lock, *deadline, ready);
    else
        ring.published.wait(lock, ready);
    // woken is cleared on every return, a timeout included, so one wake ends at most the wait in
    // progress.
    ring.woken = false;
}

void nmea_ring_wake(NmeaRing& ring)
{
    {
        std::lock_guard lock(ring.published_lock);
        // Set under the lock so that a waiter between its check and its sleep cannot miss the
        // wake.
        ring.woken = true;
    }
    ring.published.notify_all();
}

void nmea_ring_zero_fill(NmeaRing& ring)
{
    for (auto& byte : ring.bytes)
        byte.store(0, std::memory_order_relaxed);
}
