// settings_handover: an earlier installation's settings kept across an
// installation, and the autorun choice written into the installed settings.
#pragma once

#include <string>

// Copies destination + "corvanta.ini", or else destination + "bin/corvanta.ini",
// to destination + "bin/corvanta.ini.bak". destination ends in a backslash.
// True when the copy was written.
bool backup_settings(const std::string& destination);

// restore: puts the backup over the installed settings file and deletes it
// (it stays when the settings file cannot be written); otherwise deletes it.
void finish_settings_backup(const std::string& destination, bool restore);

// Overwrites the first line "auto_run..." after a line feed in
// destination + "bin/corvanta.ini" with auto_run="TRUE" and a blank, in
// place: the file keeps its length.
void switch_auto_run_on(const std::string& destination);
