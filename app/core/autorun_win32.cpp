// autorun on Windows: the current user's Run value "Corvanta".
#include "core/autorun.h"

#include "core/wide_text_win32.h"

#include <windows.h>

#include <string>

namespace {

constexpr const wchar_t* run_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

int autorun_register()
{
    const std::wstring path = own_module_path();
    if (path.empty())
        return 0;
    HKEY key;
    // The Run key is created when it is absent; the value, once set, replaces any earlier one of
    // the same name.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    // Quoted: the shell would otherwise try "C:\Program.exe" first for a path with blanks.
    const std::wstring command = L"\"" + path + L"\"";
    // The size is in bytes and counts the terminating NUL: a 20-character quoted command gives 42
    // bytes.
    const LONG set = RegSetValueExW(key, L"Corvanta", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    // The key is closed whatever the set returned; the result is 1 only when both the set and the
    // close succeeded.
    return RegCloseKey(key) == ERROR_SUCCESS && set == ERROR_SUCCESS ? 1 : 0;
}

int autorun_unregister()
{
    HKEY key;
    // Without a Run key there is nothing to remove, and the result is 0.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    const LONG deleted = RegDeleteValueW(key, L"Corvanta");
    return RegCloseKey(key) == ERROR_SUCCESS && deleted == ERROR_SUCCESS ? 1 : 0;
}
