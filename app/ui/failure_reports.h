// failure_reports: what failed out of the user's sight becomes a warning:
// a change of settings that could not be saved, a page or the help that an
// elevated run could not open as the user at the desktop.
#pragma once

// Call on the GUI thread once GTK is up; the failures may then come from any
// thread.
void failure_reports_start();
