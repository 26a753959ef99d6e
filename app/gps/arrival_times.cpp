// arrival_times: the reader's recent reads, shared with the analysis thread.
#include "gps/arrival_times.h"

#include <array>
#include <mutex>

namespace {

struct Read {
    std::uint64_t first;  // stream position of its first byte
    std::uint64_t end;    // one past its last byte
    std::int64_t done;    // when its last byte was complete
    std::int64_t byte_time;
};

// Enough reads for a few seconds of a busy line read in small pieces.
constexpr std::size_t kept_reads = 512;

struct History {
    std::mutex lock;
    std::array<Read, kept_reads> reads{};
    std::size_t count = 0;  // newest at (next - 1)
    std::size_t next = 0;
};

History& history()
{
    static History* h = new History;
    return *h;
}

// With the lock held; i = 1 is the newest.
const Read& newest(const History& h, std::size_t i)
{
    return h.reads[(h.next + kept_reads - i) % kept_reads];
}

std::int64_t start_of(const Read& r, std::uint64_t position)
{
    return r.done - static_cast<std::int64_t>(r.end - position) * r.byte_time;
}

}  // namespace

void arrival_bytes_read(std::uint64_t position, int count, std::int64_t now, int baud)
{
    if (count <= 0)
        return;
    // Ten bits a byte: start, eight data, stop.
    const std::int64_t byte_time = baud > 0 ? 100000000LL / baud : 0;
    History& h = history();
    std::lock_guard lock(h.lock);
    h.reads[h.next] = Read{position, position + static_cast<std::uint64_t>(count), now, byte_time};
    h.next = (h.next + 1) % kept_reads;
    h.count = std::min(h.count + 1, kept_reads);
}

std::optional<std::int64_t> arrival_byte_start(std::uint64_t position)
{
    History& h = history();
    std::lock_guard lock(h.lock);
    // A read that returned late (the reader was not scheduled, an adapter
    // held its bytes) says the byte came later than it did; a read after it
    // that returned promptly on a busy line says better.
    std::optional<std::int64_t> best;
    for (std::size_t i = 1; i <= h.count; ++i) {
        const Read& r = newest(h, i);
        if (r.end <= position)
            break;
        const std::int64_t start = start_of(r, position);
        if (!best || start < *best)
            best = start;
        if (r.first <= position)
            return best;
    }
    return std::nullopt;
}

std::optional<bool> arrival_silence_before(std::uint64_t position)
{
    History& h = history();
    std::lock_guard lock(h.lock);
    for (std::size_t i = 1; i <= h.count; ++i) {
        const Read& r = newest(h, i);
        if (r.first > position)
            continue;
        if (r.first < position)
            return false;  // read together with the byte before it
        if (i == h.count)
            return std::nullopt;
        const Read& before = newest(h, i + 1);
        if (before.end != position)
            return std::nullopt;
        return start_of(r, position) - before.done >= burst_silence_100ns;
    }
    return std::nullopt;
}

void arrival_forget()
{
    History& h = history();
    std::lock_guard lock(h.lock);
    h.count = 0;
    h.next = 0;
}
