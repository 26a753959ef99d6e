// win_driver: what the Win32 test drivers share to read and click another
// program's windows, and to look at files and registry values. Texts and
// paths are UTF-8 here and UTF-16 at the system, so a check never depends on
// the system's code page.
#pragma once

#include "core/wide_text_win32.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace win_driver {

inline int failures = 0;

inline void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

// Polls condition every 50 ms until it holds or milliseconds have passed;
// its last answer. What another process does is waited for, never slept on.
template <typename Condition>
bool eventually(Condition condition, int milliseconds = 5000)
{
    for (int waited = 0;; waited += 50) {
        if (condition())
            return true;
        if (waited >= milliseconds)
            return false;
        Sleep(50);
    }
}

inline bool exists(const std::string& path)
{
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void write(const std::string& path, const std::string& content)
{
    HANDLE f = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD n;
    WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(f);
}

inline std::string read(const std::string& path)
{
    std::string content;
    HANDLE f = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return content;
    char buffer[4096];
    DWORD n;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0)
        content.append(buffer, n);
    CloseHandle(f);
    return content;
}

// The text of a window of any process (WM_GETTEXT is carried across).
inline std::string text_of(HWND window)
{
    wchar_t text[4096] = L"";
    SendMessageW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text));
    return to_utf8(text);
}

inline bool is_dialog(HWND window)
{
    char cls[64];
    GetClassNameA(window, cls, sizeof cls);
    return std::string(cls) == "#32770";
}

struct DialogSearch {
    std::string title;
    HWND except;
    HWND owner;  // null: any
    HWND found;
};

inline BOOL CALLBACK find_dialog(HWND window, LPARAM data)
{
    auto* s = reinterpret_cast<DialogSearch*>(data);
    if (window != s->except && is_dialog(window) && IsWindowVisible(window) &&
        (s->title.empty() || text_of(window) == s->title) &&
        (s->owner == nullptr || GetWindow(window, GW_OWNER) == s->owner)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level dialog with this title (any title when empty).
inline HWND wait_for_dialog(const std::string& title, HWND except, int seconds, HWND owner = nullptr)
{
    HWND found = nullptr;
    eventually([&] {
        DialogSearch s{title, except, owner, nullptr};
        EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&s));
        found = s.found;
        return found != nullptr;
    }, seconds * 1000);
    return found;
}

// The text of a message box (other than except; owned by owner unless that
// is null); button then pressed on it.
inline std::string answer_message_box(const std::string& title, HWND except, HWND owner, int button,
                                      std::string* caption = nullptr)
{
    HWND box = wait_for_dialog(title, except, 20, owner);
    if (box == nullptr)
        return "(no message box)";
    if (caption != nullptr)
        *caption = text_of(box);
    const std::string text = text_of(GetDlgItem(box, 0xFFFF));
    PostMessageW(box, WM_COMMAND, button, 0);
    eventually([&] { return !IsWindow(box); });
    return text;
}

struct ClassSearch {
    const char* cls;
    DWORD process;  // 0: any
    HWND found;
};

inline BOOL CALLBACK find_class_window(HWND window, LPARAM data)
{
    auto* s = reinterpret_cast<ClassSearch*>(data);
    char cls[128];
    GetClassNameA(window, cls, sizeof cls);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (lstrcmpiA(cls, s->cls) == 0 && (s->process == 0 || owner == s->process)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of this class (of this process unless 0).
inline HWND wait_for_class(const char* cls, DWORD process, int milliseconds)
{
    HWND found = nullptr;
    eventually([&] {
        ClassSearch s{cls, process, nullptr};
        EnumWindows(find_class_window, reinterpret_cast<LPARAM>(&s));
        found = s.found;
        return found != nullptr;
    }, milliseconds);
    return found;
}

// Starts base + "uninstall.exe" (base ends in a backslash); its dialog of
// this title, or null when it did not appear. process stays empty when it did not start.
inline HWND start_uninstaller(const std::string& base, PROCESS_INFORMATION& process,
                              const std::string& title = "Uninstall Corvanta 1.0")
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = to_wide("\"" + base + "uninstall.exe\"");
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    return wait_for_dialog(title, nullptr, 30);
}

inline bool wait_until_gone(const std::string& path, int seconds)
{
    return eventually([&] { return !exists(path); }, seconds * 1000);
}

// A string value, or "(missing)".
inline std::string registry_string(HKEY hive, const std::string& key_path, const char* name)
{
    HKEY key;
    if (RegOpenKeyExW(hive, to_wide(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(missing)";
    wchar_t data[2048];
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(key, name != nullptr ? to_wide(name).c_str() : nullptr, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return "(missing)";
    std::size_t length = size / sizeof(wchar_t);
    if (length > 0 && data[length - 1] == L'\0')
        --length;
    return to_utf8(std::wstring(data, length));
}

inline bool registry_key_exists(HKEY hive, const std::string& key_path)
{
    HKEY key;
    if (RegOpenKeyExW(hive, to_wide(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

}  // namespace win_driver
