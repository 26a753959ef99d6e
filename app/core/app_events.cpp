// app_events: one listener, read without a lock by the threads that change things.
#include "core/app_events.h"

#include <atomic>

namespace {

std::atomic<AppChangeListener> listener{nullptr};
std::atomic<bool> bytes_wanted{false};

}  // namespace

void app_events_listen(AppChangeListener l)
{
    listener = l;
}

void app_changed()
{
    if (const AppChangeListener l = listener.load())
        l();
}

void app_bytes_arrived()
{
    if (bytes_wanted.load(std::memory_order_relaxed))
        app_changed();
}

void app_events_want_bytes(bool wanted)
{
    bytes_wanted = wanted;
}
