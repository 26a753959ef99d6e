// program_files: where the program's own files are, chosen once at start-up.
#pragma once

#include <string>

// Makes the folder of the program file the current directory.
void enter_program_folder();

// The user's own settings file, made on the first start from the one in the
// program folder (the shipped defaults, or an earlier version's settings);
// "./corvanta.ini" where the program may write its folder on Linux.
std::string choose_settings_file();

// The message catalogs' folder, ../share/locale from the program folder.
std::string message_catalog_folder();

// The Russian help file when the messages language is Russian (call after
// the locale is set from the environment).
std::string choose_help_file();

// A held lock named MutexCorvanta that the installer can test for, from any
// account or integrity level; never refused.
void hold_running_copy_lock();
