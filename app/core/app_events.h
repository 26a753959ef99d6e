// app_events: tells the GUI thread (or the service's loop) that something it
// shows or serves has changed, so that it sleeps instead of looking periodically.
#pragma once

using AppChangeListener = void (*)();

// The listener is called on the thread of the change; it only arranges for
// its own thread to look (an idle source, a main-context wake-up). Null: none.
void app_events_listen(AppChangeListener listener);

// Any thread: the fix, the receiver's state, a request or a correction changed.
void app_changed();

// The reader's side: bytes arrived. Passed on only while someone shows them.
void app_bytes_arrived();
void app_events_want_bytes(bool wanted);
