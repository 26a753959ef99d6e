// tray_icon: the notification-area icon with the receiver state, its menu and its requests.
#pragma once

// State 1: no receiver data (red dot), 2: no fix (violet), 3: a fix (green).
int tray_icon_add();
int tray_icon_remove();
int tray_icon_set_state(int state);

// Serves the tray's requests on the GUI thread; the 50 ms tick calls it.
void tray_requests_service();
