// arrival_times: when each burst of sentences began to arrive, by the
// position of its first byte in the stream the reader has written. Times
// are the PC clock's, kept so that they stay right when it is stepped.
#pragma once

#include <cstdint>
#include <optional>

// A byte is the first of a burst when the line was silent this long before it.
inline constexpr std::int64_t burst_silence_100ns = 300000;  // 30 ms

// The reader: bytes from position on arrived with the last of them at
// now_100ns; count of them, at baud. Records a burst start when the line was
// silent before them: the first byte's start bit, its wire time removed.
void arrival_bytes_read(std::uint64_t position, int count, std::int64_t now_100ns, int baud);

// The start of the burst that holds the byte at position; none when it is
// no longer known.
std::optional<std::int64_t> arrival_burst_start(std::uint64_t position);

// The position of the first byte of the burst that holds the byte at
// position: the same for every sentence of one burst.
std::optional<std::uint64_t> arrival_burst_position(std::uint64_t position);

// The latest burst start.
std::optional<std::int64_t> arrival_latest_burst();

// A new port: nothing kept.
void arrival_forget();
