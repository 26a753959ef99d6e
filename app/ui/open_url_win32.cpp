// open_url on Windows: the shell's "open" verb, in a process of the desktop
// user's when this one runs elevated: a browser started from here would get
// an administrator's full rights.
#include "ui/open_url.h"

#include "core/desktop_refusal.h"
#include "core/desktop_user_win32.h"
#include "core/wide_text_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <utility>

namespace {

// The shell's own opener, ShellExecute's "open" run in rundll32, by its full
// path: an elevated search would try the program's and the current folder.
std::wstring opener_command(const char* url)
{
    wchar_t folder[MAX_PATH] = L"";
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return L"\"" + std::wstring(folder, length) + L"\\rundll32.exe\" shell32.dll,ShellExec_RunDLL \"" + to_wide(url) +
           L"\"";
}

}  // namespace

bool open_url(const char* url)
{
    // ShellExecute reports success as a value above 32.
    if (!running_elevated())
        return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr,
                                                       SW_SHOWNORMAL)) > 32;
    std::wstring command = opener_command(url);
    if (command.empty())
        return false;
    PROCESS_INFORMATION started{};
    switch (start_as_desktop_user(std::move(command), L"", started)) {
    case DesktopStart::started:
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return true;
    case DesktopStart::no_desktop_user: desktop_refusal_report(url); return false;
    case DesktopStart::failed: return false;
    }
    return false;
}
