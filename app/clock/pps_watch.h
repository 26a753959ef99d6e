// pps_watch: a thread that follows the 1PPS line of the open port while
// 1PPS is used, time-stamps every change and keeps the last few seconds.
#pragma once

#include "clock/pps_model.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct PpsWatchThread;
using PpsWatch = std::unique_ptr<PpsWatchThread, void (*)(PpsWatchThread*)>;

// The reader, after opening the port; the watch ends with pps_watch_stop,
// after the port has been closed.
PpsWatch pps_watch_start();
void pps_watch_stop(PpsWatch& watch);

// 1PPS turned on or off, or the line changed: the watch looks again at once.
void pps_watch_settings_changed();

struct PpsView {
    PulseShape shape;             // as learnt from the changes
    std::vector<LineEdge> edges;  // oldest first, on the monotonic clock (monotonic_now_100ns)
};

PpsView pps_view();

// The line test: whether the watch sees the chosen line change within
// timeout, watching it for the test when 1PPS is off. 1 it changed, 0 it
// did not, -1 it cannot be watched (no port open, a port without modem
// lines). The line has one waiter, the watch, whoever asks.
int pps_watch_check(std::chrono::milliseconds timeout);

// Waits until a change later than after (monotonic) has been seen, or until
// deadline (steady clock). The view then.
PpsView pps_wait_edge_after(std::int64_t after, std::chrono::steady_clock::time_point deadline);

