// nmea_ring: single-producer ring with two independent consumer cursors.
#include "core/nmea_ring.h"

#include <algorithm>

int nmea_ring_read(NmeaRing& ring, RingCursor which, unsigned char* destination, int max)
{
    // Each reader has its own cursor, and the writer never stores to either, so a relaxed load
    // sees this thread's own last store.
    std::atomic<int>& cursor_word = which == RingCursor::analysis ? ring.analysis_cursor : ring.display_cursor;
    int cursor = cursor_word.load(std::memory_order_relaxed);
    // The acquire load pairs with the writer's release store of write_index, so every byte before
    // that index is visible to the copy below.
    const int write_index = ring.write_index.load(std::memory_order_acquire);
    if (cursor == write_index)
        return 0;
    // This is the distance from the cursor to write_index, counted around the ring. For example,
    // cursor 4000 and write_index 100 give 100 - 4000 + 4096 = 196 bytes.
    int available = write_index - cursor;
    if (available < 0)
        available += NmeaRing::size;
    const int n = std::min(max, available);
    // Here available is positive, so n is only zero or negative when max is, and that max is
    // returned unchanged.
    if (n <= 0)
        return n;
    for (int i = 0; i < n; ++i) {
        destination[i] = ring.bytes[cursor].load(std::memory_order_relaxed);
        if (++cursor == NmeaRing::size)
            cursor = 0;
    }
    // The cursor is stored once, after the copy, by the only thread that writes it.
    cursor_word.store(cursor, std::memory_order_relaxed);
    return n;
}

RingTake nmea_ring_read_at(NmeaRing& ring, std::uint64_t& position, unsigned char* destination, int max)
{
    constexpr std::uint64_t size = NmeaRing::size;
    // Skipping to a little after the oldest byte still there leaves the
    // writer room while the copy runs.
    constexpr std::uint64_t catch_up_margin = size / 4;
    RingTake take{0, 0};
    const std::uint64_t written = ring.written.load(std::memory_order_acquire);
    if (position > written)
        position = written;
    // The reader is more than a ring behind, so its oldest bytes are gone. With written 10000 and
    // position 5000, resume is 10000 - 4096 + 1024 = 6928, and 1928 bytes count as lost.
    if (written - position > size) {
        const std::uint64_t resume = written - size + catch_up_margin;
        take.lost = resume - position;
        position = resume;
    }
    // A negative max copies nothing.
    const int n = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(max, 0)), written - position));
    for (int i = 0; i < n; ++i)
        destination[i] = ring.bytes[(position + static_cast<std::uint64_t>(i)) % size].load(std::memory_order_relaxed);
    // Bytes the writer reached (or was about to) while they were copied are
    // not theirs.
    std::atomic_thread_fence(std::memory_order_acquire);
    // This fence pairs with the writer's release fence after it raised reserved. If a copied byte
    // came from a newer write, this load sees at least that reservation.
    const std::uint64_t reached = ring.reserved.load(std::memory_order_relaxed);
    int valid_from = 0;
    // Bytes below reached - size may already be overwritten. For example, position 6928, n 3072
    // and reached 11100 leave 11100 - 4096 - 6928 = 76 bytes at the front, which are shifted out
    // and counted lost.
    if (reached > position + size)
        valid_from = static_cast<int>(std::min<std::uint64_t>(reached - size - position, static_cast<std::uint64_t>(n)));
    if (valid_from > 0) {
        std::copy(destination + valid_from, destination + n, destination);
        take.lost += static_cast<std::uint64_t>(valid_from);
    }
    take.count = n - valid_from;
    // Position moves past all n bytes, dropped ones included, so the count kept bytes end exactly
    // at the new position.
    position += static_cast<std::uint64_t>(n);
    // The cursor follows the position so that nmea_ring_wait on the analysis cursor compares
    // write_index against where this reader is.
    ring.analysis_cursor.store(static_cast<int>(position % size), std::memory_order_relaxed);
    return take;
}

void nmea_ring_write(NmeaRing& ring, const unsigned char* source, int count)
{
    // reserved covers this whole write before any byte is stored. The release fence orders it
    // ahead of those stores for a reader's acquire fence.
    ring.reserved.store(ring.written.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(std::max(count, 0)),
                        std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    int index = ring.write_index.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        ring.bytes[index].store(source[i], std::memory_order_relaxed);
        if (++index == NmeaRing::size)
            index = 0;
    }
    // written is raised before write_index, and both use release ordering.
    ring.written.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_release);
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
    const std::atomic<int>& cursor = which == RingCursor::analysis ? ring.analysis_cursor : ring.display_cursor;
    std::unique_lock lock(ring.published_lock);
    const auto ready = [&] {
        // The predicate is tested under published_lock, which nmea_ring_write also takes, so a
        // publish cannot fall between the test and the sleep.
        return ring.woken || ring.write_index.load(std::memory_order_acquire) != cursor.load(std::memory_order_relaxed);
    };
    if (deadline)
        ring.published.wait_until(lock, *deadline, ready);
    else
        ring.published.wait(lock, ready);
    // woken is cleared however the wait ended. A wake that found no waiter still ends the next
    // wait at once.
    ring.woken = false;
}

void nmea_ring_wake(NmeaRing& ring)
{
    {
        std::lock_guard lock(ring.published_lock);
        ring.woken = true;
    }
    ring.published.notify_all();
}

void nmea_ring_zero_fill(NmeaRing& ring)
{
    for (auto& byte : ring.bytes)
        byte.store(0, std::memory_order_relaxed);
}
