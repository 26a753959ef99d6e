// arrival_times: a short history of burst starts, shared by the reader and
// the analysis thread.
#include "gps/arrival_times.h"

#include "core/pc_clock.h"

#include <array>
#include <mutex>

namespace {

struct Burst {
    std::uint64_t position;
    std::int64_t start;  // monotonic
};

struct History {
    std::mutex lock;
    std::array<Burst, 16> bursts{};
    int count = 0;  // kept, at most bursts.size(); newest at (next - 1)
    int next = 0;
    bool any_byte = false;
    std::int64_t last_byte = 0;  // monotonic
};

History& history()
{
    static History* h = new History;
    return *h;
}

// The latest burst that starts at or before position.
std::optional<Burst> burst_holding(std::uint64_t position)
{
    History& h = history();
    std::lock_guard lock(h.lock);
    const int size = static_cast<int>(h.bursts.size());
    for (int i = 1; i <= h.count; ++i) {
        const Burst& b = h.bursts[static_cast<std::size_t>((h.next - i + size) % size)];
        if (b.position <= position)
            return b;
    }
    return std::nullopt;
}

}  // namespace

void arrival_bytes_read(std::uint64_t position, int count, std::int64_t now_100ns, int baud)
{
    if (count <= 0)
        return;
    // Ten bits a byte: start, eight data, stop.
    const std::int64_t byte_time = baud > 0 ? 100000000LL / baud : 0;
    const std::int64_t to_monotonic = system_clock_minus_monotonic_100ns();
    const std::int64_t first_start = now_100ns - count * byte_time - to_monotonic;
    now_100ns -= to_monotonic;
    History& h = history();
    std::lock_guard lock(h.lock);
    const bool burst = !h.any_byte || first_start - h.last_byte >= burst_silence_100ns;
    h.any_byte = true;
    h.last_byte = now_100ns;
    if (!burst)
        return;
    h.bursts[static_cast<std::size_t>(h.next)] = Burst{position, first_start};
    h.next = (h.next + 1) % static_cast<int>(h.bursts.size());
    h.count = std::min(h.count + 1, static_cast<int>(h.bursts.size()));
}

std::optional<std::int64_t> arrival_burst_start(std::uint64_t position)
{
    const std::optional<Burst> b = burst_holding(position);
    if (!b)
        return std::nullopt;
    return b->start + system_clock_minus_monotonic_100ns();
}

std::optional<std::uint64_t> arrival_burst_position(std::uint64_t position)
{
    const std::optional<Burst> b = burst_holding(position);
    if (!b)
        return std::nullopt;
    return b->position;
}

std::optional<std::int64_t> arrival_latest_burst()
{
    History& h = history();
    std::lock_guard lock(h.lock);
    if (h.count == 0)
        return std::nullopt;
    const int size = static_cast<int>(h.bursts.size());
    return h.bursts[static_cast<std::size_t>((h.next - 1 + size) % size)].start
           + system_clock_minus_monotonic_100ns();
}

void arrival_forget()
{
    History& h = history();
    std::lock_guard lock(h.lock);
    h.count = 0;
    h.next = 0;
    h.any_byte = false;
}
