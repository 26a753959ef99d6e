// The byte ring: wrap-around, lapped readers, and one writer with a reader
// on another thread.
#include "core/nmea_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// The ring is 16 KiB of atomics: kept off the stack.
std::unique_ptr<NmeaRing> ring_at(int write_index, int cursor)
{
    auto ring = std::make_unique<NmeaRing>();
    ring->write_index = write_index;
    ring->analysis_cursor = cursor;
    ring->display_cursor = cursor;
    return ring;
}

void write_sequence(NmeaRing& ring, int count, int first = 0)
{
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(first + i);
        nmea_ring_write(ring, &b, 1);
    }
}

TEST(NmeaRing, WrapsAtTheLastPosition)
{
    auto ring = ring_at(0, 0);
    write_sequence(*ring, 4095);
    EXPECT_EQ(ring->write_index.load(), 4095);
    ring->analysis_cursor = 4095;
    const unsigned char b = 0xAB;
    nmea_ring_write(*ring, &b, 1);
    EXPECT_EQ(ring->write_index.load(), 0);

    unsigned char out[8] = {};
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::analysis, out, 1), 1);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(ring->analysis_cursor.load(), 0);
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::analysis, out, 1), 0);
}

TEST(NmeaRing, ReaderBehindAcrossTheEnd)
{
    auto ring = ring_at(4016, 4016);
    write_sequence(*ring, 100);
    EXPECT_EQ(ring->write_index.load(), 20);
    std::vector<unsigned char> out(200);
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::display, out.data(), 200), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(out[i], i);
    EXPECT_EQ(ring->display_cursor.load(), 20);
    // The other reader did not move.
    EXPECT_EQ(ring->analysis_cursor.load(), 4016);
}

TEST(NmeaRing, ReadsAtMostTheMaximum)
{
    auto ring = ring_at(0, 0);
    write_sequence(*ring, 40);
    unsigned char out[31];
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::display, out, 31), 31);
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::display, out, 31), 9);
    EXPECT_EQ(out[8], 39);
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::display, out, 31), 0);
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::analysis, out, 0), 0);
}

TEST(NmeaRing, LappedReaderSeesOnlyTheRemainder)
{
    auto ring = ring_at(0, 0);
    write_sequence(*ring, 5000);
    std::vector<unsigned char> out(5000);
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::analysis, out.data(), 5000), 904);
}

TEST(NmeaRing, ZeroFillKeepsIndices)
{
    auto ring = ring_at(0, 0);
    write_sequence(*ring, 10, 1);
    nmea_ring_zero_fill(*ring);
    EXPECT_EQ(ring->write_index.load(), 10);
    unsigned char out[10];
    EXPECT_EQ(nmea_ring_read(*ring, RingCursor::analysis, out, 10), 10);
    for (unsigned char b : out)
        EXPECT_EQ(b, 0);
}

TEST(NmeaRing, ReaderOnAnotherThreadSeesEveryByteInOrder)
{
    auto ring = ring_at(0, 0);
    constexpr int total = 200000;
    std::thread writer([&] {
        for (int i = 0; i < total;) {
            // The test's writer keeps behind the reader by less than a ring,
            // so that nothing is lost and every byte can be checked.
            int pending = ring->write_index - ring->analysis_cursor;
            if (pending < 0)
                pending += NmeaRing::size;
            if (pending > NmeaRing::size / 2) {
                std::this_thread::yield();
                continue;
            }
            unsigned char chunk[37];
            int n = 0;
            for (; n < 37 && i < total; ++n, ++i)
                chunk[n] = static_cast<unsigned char>(i * 7);
            nmea_ring_write(*ring, chunk, n);
        }
    });
    int received = 0;
    bool in_order = true;
    while (received < total) {
        unsigned char b;
        if (nmea_ring_read(*ring, RingCursor::analysis, &b, 1) == 0) {
            std::this_thread::yield();
            continue;
        }
        in_order = in_order && b == static_cast<unsigned char>(received * 7);
        ++received;
    }
    writer.join();
    EXPECT_TRUE(in_order);
}

// A reader by stream position is told what it lost, and every byte it is
// given is the one at its position: nothing lost goes unnoticed, and the
// positions never slip (a sentence's position dates its second).
TEST(NmeaRing, ReaderByPositionLearnsWhatItLost)
{
    auto ring = ring_at(0, 0);
    std::uint64_t position = 0;
    unsigned char out[NmeaRing::size];
    write_sequence(*ring, 100);
    RingTake take = nmea_ring_read_at(*ring, position, out, 40);
    EXPECT_EQ(take.count, 40);
    EXPECT_EQ(take.lost, 0u);
    EXPECT_EQ(position, 40u);

    // Three rings' worth while the reader does nothing.
    write_sequence(*ring, 3 * NmeaRing::size, 100);
    take = nmea_ring_read_at(*ring, position, out, NmeaRing::size);
    EXPECT_GT(take.lost, 0u);
    const std::uint64_t first = position - static_cast<std::uint64_t>(take.count);
    EXPECT_EQ(first, 40 + take.lost);
    for (int i = 0; i < take.count; ++i)
        ASSERT_EQ(out[i], static_cast<unsigned char>(first + static_cast<std::uint64_t>(i))) << i;
    // Caught up: the rest comes in order, nothing more lost.
    while ((take = nmea_ring_read_at(*ring, position, out, 256)).count > 0)
        EXPECT_EQ(take.lost, 0u);
    EXPECT_EQ(position, ring->written.load());
}

// A writer far faster than its reader, on another thread: whatever the
// reader is given sits at the position it is told.
TEST(NmeaRing, ReaderByPositionUnderAFastWriter)
{
    auto ring = ring_at(0, 0);
    constexpr std::uint64_t total = 2000000;
    std::thread writer([&] {
        unsigned char chunk[61];
        for (std::uint64_t i = 0; i < total;) {
            int n = 0;
            for (; n < 61 && i < total; ++n, ++i)
                chunk[n] = static_cast<unsigned char>(i % 251);
            nmea_ring_write(*ring, chunk, n);
        }
    });
    std::uint64_t position = 0, lost = 0, got = 0;
    bool right = true;
    unsigned char out[512];
    while (position < total) {
        const RingTake take = nmea_ring_read_at(*ring, position, out, sizeof out);
        lost += take.lost;
        got += static_cast<std::uint64_t>(take.count);
        const std::uint64_t first = position - static_cast<std::uint64_t>(take.count);
        for (int i = 0; i < take.count; ++i)
            right = right && out[i] == static_cast<unsigned char>((first + static_cast<std::uint64_t>(i)) % 251);
    }
    writer.join();
    EXPECT_TRUE(right);
    EXPECT_EQ(got + lost, total);
}

}  // namespace
