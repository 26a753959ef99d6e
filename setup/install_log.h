// install_log: the installed-file log "uninstall.txt" and the removal of the paths it names.
#pragma once

#include <string>
#include <vector>

// The shortcuts an installation makes: one on a desktop, three in its Start
// Menu folder.
inline constexpr const char* desktop_shortcut = "Corvanta.lnk";
inline constexpr const char* start_menu_shortcuts[] = {"Corvanta.lnk", "Corvanta Help.lnk", "Corvanta Home Page.lnk"};

// Paths are UTF-8 here and UTF-16 at every Win32 call, so that a folder or a
// user name in any script installs and uninstalls; the log is UTF-8 too.
bool path_exists(const std::string& path);

// folder with a backslash at its end, unless it ends in one or in a slash.
std::string with_backslash(std::string folder);

// Creates path and every missing folder above it. True when it exists afterwards.
bool create_directory_tree(const char* path);

// The whole file; false when it cannot be opened.
bool read_whole_file(const std::string& path, std::string& content);

// Appends text and CR LF to the log, when the log exists.
void append_log_line(const std::string& log_path, const char* text);

// Reads a value of the Shell Folders key (machine hive for "Common ..." names).
bool get_shell_folder(const char* value_name, std::string& folder);

// The levels of a Start Menu folder name as typed: backslashes and slashes
// part them, empty ones are dropped. False when a level is "." or "..".
bool start_menu_levels(const std::string& name, std::vector<std::string>& levels);

// Reads the log and removes every path it names (relative ones below
// base_folder, which ends in a backslash) in up to 7 passes, files first and
// each level of emptied folders after. False when the log cannot be opened.
// Only paths an installation writes are removed: relative ones that stay
// below base_folder, absolute ones below it, its desktop shortcut, and
// folders below a programs folder with its Start Menu shortcuts, the desktop
// and programs folders read from Shell Folders as the installer reads them
// (and as the shell sees them); the log's other lines are passed over.
// left, when given, receives the listed files that stay and the listed
// folders that could not be removed for another reason than holding what the
// log does not name. The log itself is deleted last, and only when nothing
// is left, so that another run can finish the work. removed_later (the
// running uninstaller) is neither removed nor counted.
bool remove_listed_paths(const std::string& base_folder, const std::string& log_path,
                         std::vector<std::string>* left = nullptr, const std::string& removed_later = "");

// Removes folder and everything in it, read-only files too. A link in it is
// removed as itself and never followed: what it points to is not the
// program's. A missing folder is no fault. left receives the files that stay
// and the folders that stay for another reason than holding them.
void remove_folder_tree(const std::string& folder, std::vector<std::string>& left);
