// pps_watch: the 1PPS line's changes, watched on a thread of their own so
// that each is time-stamped the moment the wait returns.
#include "clock/pps_watch.h"

#include "clock/precision_state.h"
#include "clock/system_clock.h"
#include "core/app_state.h"
#include "core/app_events.h"
#include "core/debug_trace.h"
#include "core/thread_name.h"
#include "gps/serial_port.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// 3.5 s in 100-ns units (35,000,000), longer than the 1.5 s of silence after which pps_learn
// reports no_pulse.
constexpr std::int64_t kept_for = 3500 * (pps_units_per_second / 1000);

struct Shared {
    std::mutex lock;
    std::condition_variable changed;  // a new edge, a settings change, a stop
    std::vector<LineEdge> edges;  // monotonic: right across clock steps, anyone's
    PulseShape shape{PpsHealth::unknown, true, false, 0, 0};
    // Raised by pps_watch_settings_changed; a waiter keeps the value it saw, so only a real change
    // or a stop ends its wait, not a spurious wake-up.
    unsigned settings_generation = 0;
};

Shared& shared()
{
    // Never deleted, so it still exists during static destruction.
    static Shared* s = new Shared;
    return *s;
}

// With the lock held.
void publish(Shared& s)
{
    const std::int64_t now = monotonic_now_100ns();
    // Edges are appended in time order, so the oldest is always at the front.
    while (!s.edges.empty() && now - s.edges.front().time_100ns > kept_for)
        s.edges.erase(s.edges.begin());
    // Recomputed on every return of the wait, including a timeout with no edge, so a pulse that
    // stops turns to no_pulse within about a second.
    s.shape = pps_learn(s.edges, now);
    precision_set_pps_status(pps_status_for(s.shape, static_cast<PpsEdgeChoice>(app_state().pps_edge.load())));
}

void forget(Shared& s, PpsHealth health)
{
    s.edges.clear();
    s.shape = PulseShape{health, true, false, 0, 0};
    precision_set_pps_status(PpsStatus{health, true, false, 0});
}

}  // namespace

struct PpsWatchThread {
    std::thread thread;
    bool stop = false;  // under the shared lock
};

namespace {

void watch(PpsWatchThread* self)
{
    AppState& app = app_state();
    set_thread_name("pps watch");
    Shared& s = shared();
    bool was_cts = app.use_cts;
    // Where allowed, nothing else runs between an edge and its time-stamp.
    if (!system_clock_raise_priority())
        debug_trace("pps: no real-time priority for the 1PPS watch: edges are stamped at normal priority\n");
    for (;;) {
        {
            std::unique_lock lock(s.lock);
            if (self->stop)
                break;
            if (!app.use_pps || app.use_cts != was_cts) {
                was_cts = app.use_cts;
                // Edges of the other line, or from before 1PPS was turned off, would mix two
                // signals, so they are dropped.
                forget(s, PpsHealth::unknown);
                if (!app.use_pps) {
                    const unsigned generation = s.settings_generation;
                    // While 1PPS is off, the thread sleeps until a settings change or a stop
                    // instead of waiting on the port.
                    s.changed.wait(lock, [&] { return self->stop || s.settings_generation != generation; });
                    continue;
                }
            }
        }
        LineEdge edge{};
        // Waits at most 1000 ms on CTS (1) or the other line (0); only a result of 1 brings an
        // edge, and other non-negative results just republish.
        const int result = com_wait_line_edge(0, was_cts ? 1 : 0, 1000, &edge);
        std::unique_lock lock(s.lock);
        if (result < 0) {
            // Closed, or a port without modem lines: look again in a second,
            // or at once when stopped or told of a change.
            forget(s, PpsHealth::unknown);
            const unsigned generation = s.settings_generation;
            s.changed.wait_for(lock, std::chrono::seconds(1),
                               [&] { return self->stop || s.settings_generation != generation; });
            continue;
        }
        if (result == 1) {
            // Subtracting the system-minus-monotonic difference moves the stamp into the monotonic
            // base that publish's now uses.
            edge.time_100ns -= system_clock_minus_monotonic_100ns();
            s.edges.push_back(edge);
        }
        publish(s);
        // Wakes pps_wait_edge_after callers as well.
        s.changed.notify_all();
    }
    std::lock_guard lock(s.lock);
    // On stop the edges are dropped and the status returns to unknown, so no pulse stays shown
    // after the watch ends.
    forget(s, PpsHealth::unknown);
    s.changed.notify_all();
}

void delete_watch(PpsWatchThread* watch)
{
    delete watch;
}

}  // namespace

PpsWatch pps_watch_start()
{
    // The deleter is a function pointer, so PpsWatch can be declared with PpsWatchThread left
    // incomplete in the header.
    PpsWatch watch(new PpsWatchThread, delete_watch);
    watch->thread = std::thread(::watch, watch.get());
    return watch;
}

void pps_watch_stop(PpsWatch& watch)
{
    if (!watch)
        return;
    {
        Shared& s = shared();
        std::lock_guard lock(s.lock);
        // Set under the shared lock, so the thread cannot test stop, miss this notify and then
        // sleep on.
        watch->stop = true;
        s.changed.notify_all();
    }
    // The thread holds a raw pointer to the object, so it is joined before the object is deleted.
    watch->thread.join();
    watch.reset();
}

void pps_watch_settings_changed()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    ++s.settings_generation;
    s.changed.notify_all();
}

PpsView pps_view()
{
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    // Shape and edges are copied under one lock, so they match each other.
    return PpsView{s.shape, s.edges};
}

PpsView pps_wait_edge_after(std::int64_t after, std::chrono::steady_clock::time_point deadline)
{
    Shared& s = shared();
    std::unique_lock lock(s.lock);
    // At the deadline it returns without a newer edge; the caller must check the edges itself.
    s.changed.wait_until(lock, deadline, [&] { return !s.edges.empty() && s.edges.back().time_100ns > after; });
    return PpsView{s.shape, s.edges};
}
