// heartbeat: when the GUI thread wakes. On a change another thread reports
// (app_changed), at each second of the clock while the window is shown (the
// displayed times; hidden, every few seconds, for the clock's jumps), and at
// the scheduler's next moment; never to look whether something happened.
#pragma once

// After the window's contents exist.
void heartbeat_start();
// At shutdown: no more wake-ups.
void heartbeat_stop();

// Everything the window and the tray show, brought up to date now (the
// window is being shown), and the tray's requests served.
void heartbeat_refresh_now();

// The scheduler's settings changed: its moment is counted again.
void heartbeat_schedule_changed();

// A page's refresh: its widgets brought up to date from the state, each set
// only when its text changed. Registered by the page as it is built; the
// heartbeat calls every one, in the order registered, while the window is
// shown. The same refresh registered again counts once.
using HeartbeatRefresh = void (*)();
void heartbeat_add_refresh(HeartbeatRefresh refresh);

// Whether the pages are shown: the window is visible and not iconified.
bool heartbeat_window_shown();
