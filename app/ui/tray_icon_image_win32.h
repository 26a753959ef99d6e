// tray_icon_image: the tray's pictures at the size the notification area
// shows, so that the shell never scales a larger one down.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

struct IconDestroyer {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// The picture of receiver state 1 to 3 (tray_icon.h) at the system's small
// icon size, from this program's icons 102 to 104; empty for another state.
UniqueIcon tray_state_icon(int state);
