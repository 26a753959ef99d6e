// install_log: the installed-file log "uninstall.txt" and the removal of the paths it names.
#pragma once

#include <string>

bool path_exists(const std::string& path);

// folder with a backslash at its end, unless it ends in one or in a slash.
std::string with_backslash(std::string folder);

// Creates path and every missing folder above it. True when it exists afterwards.
bool create_directory_tree(const char* path);

// Appends text and CR LF to the log, when the log exists.
void append_log_line(const std::string& log_path, const char* text);

// Reads the log, deletes it, then removes every path it names (relative ones
// below base_folder, which ends in a backslash) in up to 7 passes, files
// first and each level of emptied folders after. False when the log cannot
// be opened. Only paths an installation writes are removed: relative ones
// that stay below base_folder, absolute ones below it, desktop shortcuts and
// a Start Menu folder of programs with its shortcuts; the log's other lines
// are passed over.
bool remove_listed_paths(const std::string& base_folder, const std::string& log_path);
