// program_files on Windows: the module's folder, the settings file beside the
// program, the help file by the locale's code page, and the named mutex.
#include "core/program_files.h"

#include <windows.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

std::string program_file()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

void enter_program_folder()
{
    const std::string path = program_file();
    const std::size_t backslash = path.rfind('\\');
    if (backslash != std::string::npos)
        SetCurrentDirectoryA(path.substr(0, backslash).c_str());
}

// The time server there (ntpd for Windows) is told by hand.
std::vector<std::string> program_command_as_administrator(const std::vector<std::string>&)
{
    return {};
}

std::string choose_settings_file()
{
    return "./corvanta.ini";
}

std::string message_catalog_folder()
{
    // Whole and without "..": libintl found the catalog through the relative
    // form but did not translate with it.
    char folder[MAX_PATH];
    const DWORD length = GetFullPathNameA("..\\share\\locale", sizeof folder, folder, nullptr);
    return length > 0 && length < sizeof folder ? folder : "../share/locale";
}

std::string choose_help_file()
{
    // "Russian_Russia.1251": the code page after the point chooses.
    const char* locale = std::setlocale(LC_ALL, nullptr);
    const char* point = locale != nullptr ? std::strchr(locale, '.') : nullptr;
    if (point != nullptr && std::strlen(point + 1) >= 4 && std::atoi(point + 1) == 1251)
        return "corvanta_ru.chm";
    return "corvanta.chm";
}

void hold_running_copy_lock()
{
    // Held until the process ends: the installer and uninstaller test for it.
    CreateMutexA(nullptr, FALSE, "MutexCorvanta");
}
