// program_files: where the program's own files are, chosen once at start-up.
#pragma once

#include <string>
#include <vector>

// Makes the folder of the program file the current directory.
void enter_program_folder();

// The program file's own path; empty when the system does not say.
std::string program_file();

// The program run again with these options and the right to change the
// system (pkexec: polkit asks for an administrator's password); empty
// where the program has no such way.
std::vector<std::string> program_command_as_administrator(const std::vector<std::string>& options);

// "./corvanta.ini" when the program may write its folder and it is not an
// installed one (corvanta.installed beside the program, on Linux);
// otherwise the user's configuration folder (%APPDATA%\\Corvanta on
// Windows), first made from the file in the program folder: the shipped
// default, or an earlier version's settings.
std::string choose_settings_file();

// The message catalogs' folder, ../share/locale from the program folder.
std::string message_catalog_folder();

// The Russian help file when the messages language is Russian (call after
// the locale is set from the environment).
std::string choose_help_file();

// A held lock named MutexCorvanta that the installer can test for, from any
// account or integrity level; never refused.
void hold_running_copy_lock();
