// help_viewer on Windows: hh.exe on the help file, its "HH Parent" window
// raised when asked again, its windows closed at shutdown. An elevated run
// starts it as the user at the desktop, or not at all.
#include "core/help_viewer.h"

#include "core/desktop_refusal.h"
#include "core/desktop_user_win32.h"
#include "core/wide_text_win32.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

// The GUI thread and the tray thread both open the viewer.
std::mutex& viewer_lock = *new std::mutex;
std::unique_ptr<PROCESS_INFORMATION> viewer;  // help_viewer_process

constexpr const wchar_t* viewer_class = L"HH Parent";

BOOL CALLBACK close_process_windows(HWND window, LPARAM process_id)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process_id))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// 0: not opened or not ended, 1: ended within the time-out, 2: terminated.
int end_process(DWORD process_id, DWORD timeout_ms)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
    if (process == nullptr)
        return 0;
    EnumWindows(close_process_windows, static_cast<LPARAM>(process_id));
    if (WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0) {
        CloseHandle(process);
        return 1;
    }
    const BOOL terminated = TerminateProcess(process, 0);
    CloseHandle(process);
    return terminated ? 2 : 0;
}

BOOL bring_window_to_front(HWND window)
{
    ShowWindow(window, SW_RESTORE);
    const DWORD version = GetVersion();
    const DWORD major = LOBYTE(LOWORD(version));
    const DWORD minor = HIBYTE(LOWORD(version));
    const bool nt = (version & 0x80000000u) == 0;
    const bool attach = nt ? major >= 5 : (major >= 4 && minor >= 10);
    if (!attach)
        return SetForegroundWindow(window);
    const DWORD foreground_thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const DWORD own_thread = GetCurrentThreadId();
    AttachThreadInput(own_thread, foreground_thread, TRUE);
    SetForegroundWindow(window);
    AttachThreadInput(own_thread, foreground_thread, FALSE);
    return BringWindowToTop(window);
}

void raise_viewer_window(DWORD process_id)
{
    for (HWND window = FindWindowExW(nullptr, nullptr, viewer_class, nullptr); window != nullptr;
         window = GetWindow(window, GW_HWNDNEXT)) {
        wchar_t name[121] = L"";
        GetClassNameW(window, name, 120);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (lstrcmpiW(name, viewer_class) == 0 && owner == process_id) {
            bring_window_to_front(window);
            return;
        }
    }
}

// By its full path: an elevated search would try the program's and the
// current folder first.
std::wstring viewer_program()
{
    wchar_t folder[MAX_PATH] = L"";
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"hh.exe";
    return std::wstring(folder, length) + L"\\hh.exe";
}

void forget_handles()
{
    CloseHandle(viewer->hThread);
    CloseHandle(viewer->hProcess);
    viewer->hProcess = nullptr;
    viewer->hThread = nullptr;
}

}  // namespace

void help_viewer_open()
{
    std::lock_guard lock(viewer_lock);
    if (!viewer)
        viewer = std::make_unique<PROCESS_INFORMATION>();
    if (viewer->hProcess != nullptr) {
        // A viewer still starting has no window to raise yet; it shows itself
        // in front once up, and a second one would be a stray never closed.
        if (WaitForSingleObject(viewer->hProcess, 0) == WAIT_TIMEOUT) {
            raise_viewer_window(viewer->dwProcessId);
            return;
        }
        forget_handles();
    }
    // Quoted: a help file's path may hold blanks.
    std::wstring command = L"\"" + viewer_program() + L"\" \"" + to_wide(help_viewer_file()) + L"\"";
    PROCESS_INFORMATION started{};
    switch (start_as_desktop_user(std::move(command), L"", started)) {
    case DesktopStart::started: *viewer = started; break;
    case DesktopStart::no_desktop_user: desktop_refusal_report(help_viewer_file()); break;
    case DesktopStart::failed: break;
    }
}

void help_viewer_close()
{
    std::lock_guard lock(viewer_lock);
    if (viewer && viewer->hProcess != nullptr && WaitForSingleObject(viewer->hProcess, 0) == WAIT_TIMEOUT) {
        const DWORD process_id = viewer->dwProcessId;
        forget_handles();
        end_process(process_id, 200);
    } else if (viewer && viewer->hProcess != nullptr) {
        forget_handles();
    }
    viewer.reset();
}
