// settings_failure: tells the user, once a run, that a change of settings
// could not be saved.
#pragma once

// Call on the GUI thread once GTK is up; later failed writes on any thread
// show one warning with the file's name.
void settings_failure_report_start();
