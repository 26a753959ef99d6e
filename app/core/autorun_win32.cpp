// autorun on Windows: the current user's Run value "Corvanta".
#include "core/autorun.h"

#include <windows.h>

#include <string>

namespace {

constexpr const char* run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";

}  // namespace

int autorun_register()
{
    char path[768];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, run_key, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
        HKEY parent;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\", 0, KEY_WRITE,
                          &parent) != ERROR_SUCCESS)
            return 0;
        const LONG made = RegCreateKeyExA(parent, "Run", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                          nullptr, &key, nullptr);
        RegCloseKey(parent);
        if (made != ERROR_SUCCESS)
            return 0;
    }
    // Quoted: the shell would otherwise try "C:\Program.exe" first for a path with blanks.
    const std::string command = std::string("\"") + path + "\"";
    if (RegSetValueExA(key, "Corvanta", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1)) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return 0;
    }
    return RegCloseKey(key) == ERROR_SUCCESS ? 1 : 0;
}

int autorun_unregister()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, run_key, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return 0;
    if (RegDeleteValueA(key, "Corvanta") != ERROR_SUCCESS) {
        RegCloseKey(key);
        return 0;
    }
    return RegCloseKey(key) == ERROR_SUCCESS ? 1 : 0;
}
