// arrival_times: when each received byte began to arrive, from the times the
// reader's reads returned and the line's speed. Times are on the monotonic
// clock, so they stay right when anyone steps the PC clock.
#pragma once

#include <cstdint>
#include <optional>

// A pause this long before a byte confirms that a new burst starts there.
inline constexpr std::int64_t burst_silence_100ns = 300000;  // 30 ms

// The reader: count bytes from stream position on, the last of them
// complete at now (monotonic_now_100ns), at baud.
void arrival_bytes_read(std::uint64_t position, int count, std::int64_t now, int baud);

// When the byte at position began to arrive (its start bit): the earliest
// that the read holding it and every read after it allow, a byte taking
// its wire time. None when that read is no longer kept.
std::optional<std::int64_t> arrival_byte_start(std::uint64_t position);

// Whether the line was silent for burst_silence_100ns before the byte at
// position; none when not known.
std::optional<bool> arrival_silence_before(std::uint64_t position);

// A new port: nothing kept.
void arrival_forget();
