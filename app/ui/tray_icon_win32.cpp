// tray_icon on Windows: a thread of its own with a hidden window that owns
// the notification icon and its menu; its requests reach the GUI thread as
// flags that wake the GUI thread (tray_command). The icon is added again
// whenever the taskbar is made anew (Explorer restarted, or started after
// the program).
#include "ui/tray_icon.h"

#include "core/app_state.h"
#include "ui/gui_state.h"
#include "ui/main_window.h"
#include "ui/tray_icon_image_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <glib.h>
#include <libintl.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr UINT tray_icon_id = 15;
constexpr UINT WM_TRAY_CALLBACK = 1035;
constexpr const wchar_t* window_class = L"WindowsCorvanta";
constexpr DWORD handshake_ms = 1000;

std::atomic<HWND> tray_window{nullptr};
// Whether the shell took the icon: without it the window is the only way back.
std::atomic<bool> icon_shown{false};

// What the icon shows, kept to add it again on the tray thread.
struct Shown {
    std::mutex lock;
    int state = 1;
    std::wstring tip = L"Corvanta";
};

Shown& shown()
{
    static Shown* s = new Shown;
    return *s;
}

std::wstring wide(const char* utf8)
{
    gunichar2* text = g_utf8_to_utf16(utf8, -1, nullptr, nullptr, nullptr);
    std::wstring result = text != nullptr ? reinterpret_cast<const wchar_t*>(text) : L"";
    g_free(text);
    return result;
}

NOTIFYICONDATAW icon_record(UINT flags, HICON icon)
{
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = tray_window;
    record.uID = tray_icon_id;
    record.uFlags = flags;
    record.uCallbackMessage = WM_TRAY_CALLBACK;
    record.hIcon = icon;
    return record;
}

// Cut to the record's field, never inside a surrogate pair.
void copy_tip(NOTIFYICONDATAW& record, const std::wstring& tip)
{
    const std::size_t room = sizeof record.szTip / sizeof record.szTip[0] - 1;
    std::size_t length = std::min(tip.size(), room);
    if (length < tip.size() && length > 0 && tip[length - 1] >= 0xD800 && tip[length - 1] <= 0xDBFF)
        --length;
    tip.copy(record.szTip, length);
    record.szTip[length] = L'\0';
}

// The window's place in the GUI follows the icon's; GTK only on its thread.
void tray_embedding_changed(bool now_shown)
{
    if (icon_shown.exchange(now_shown) == now_shown)
        return;
    g_idle_add(
        [](gpointer) -> gboolean {
            main_window_tray_changed();
            return FALSE;
        },
        nullptr);
}

// Adds the icon as it is now; the shell may refuse (not running yet).
bool add_icon()
{
    Shown& s = shown();
    std::lock_guard lock(s.lock);
    const UniqueIcon icon = tray_state_icon(s.state);
    if (!icon)
        return false;
    NOTIFYICONDATAW record = icon_record(NIF_MESSAGE | NIF_ICON | NIF_TIP, icon.get());
    copy_tip(record, s.tip);
    // The taskbar is also made anew without losing its icons (a change of
    // DPI): one still there refuses the add and takes the change.
    return Shell_NotifyIconW(NIM_ADD, &record) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

void append_item(HMENU menu, UINT flags, UINT id, const char* text)
{
    const char* translated = gettext(text);
    const std::wstring item = wide(g_utf8_validate(translated, -1, nullptr) ? translated : text);
    AppendMenuW(menu, flags, id, item.c_str());
}

void tray_callback(UINT id, UINT mouse_message)
{
    if (id != tray_icon_id)
        return;
    if (mouse_message == WM_LBUTTONDBLCLK) {
        app_state().show_window_requested = true;
    } else if (mouse_message == WM_RBUTTONDOWN) {
        HMENU menu = CreatePopupMenu();
        for (const TrayMenuItem& item : tray_menu) {
            if (item.text == nullptr)
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            else
                append_item(menu, MF_STRING | (tray_command_enabled(item.command) ? 0 : MF_GRAYED), item.command,
                            item.text);
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        HWND window = tray_window;
        // The menu closes when the user clicks elsewhere only if its owner is in front.
        SetForegroundWindow(window);
        TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
        PostMessageW(window, WM_NULL, 0, 0);
        DestroyMenu(menu);
    }
}

UINT taskbar_created_message()
{
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

LRESULT CALLBACK tray_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COMMAND) {
        tray_command(LOWORD(wparam));
    } else if (message == WM_TRAY_CALLBACK) {
        tray_callback(static_cast<UINT>(wparam), static_cast<UINT>(lparam));
    } else if (message == taskbar_created_message() && message != 0) {
        // A new taskbar knows no icons: the one refused before, or lost with
        // the old taskbar, is added now.
        if (tray_window != nullptr)
            tray_embedding_changed(add_icon());
    } else if (message == WM_TIMECHANGE || message == WM_SETTINGCHANGE) {
        // The C run time reads the zone once: a new zone or daylight rule
        // reaches local times and the schedule only through _tzset, called
        // on the thread that reads them.
        g_idle_add(
            [](gpointer) -> gboolean {
                _tzset();
                return FALSE;
            },
            nullptr);
    } else if (message == WM_DESTROY) {
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI tray_thread_main(LPVOID handshake)
{
    if (tray_window != nullptr)
        return 0;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = tray_wndproc;
    cls.hInstance = instance;
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(16 + 1));
    cls.lpszClassName = window_class;
    RegisterClassExW(&cls);
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, window_class, L"Corvanta", WS_CAPTION, 2, 2, 200, 100, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr)
        return 0;
    // Explorer runs with less integrity than an elevated program: its
    // broadcast is let through.
    ChangeWindowMessageFilterEx(window, taskbar_created_message(), MSGFLT_ALLOW, nullptr);
    tray_window = window;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
    SetEvent(static_cast<HANDLE>(handshake));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    tray_window = nullptr;
    return static_cast<DWORD>(message.wParam);
}

bool tray_thread_start()
{
    HANDLE handshake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handshake == nullptr)
        return false;
    HANDLE thread = CreateThread(nullptr, 0, tray_thread_main, handshake, 0, nullptr);
    const bool started = thread != nullptr && WaitForSingleObject(handshake, handshake_ms) == WAIT_OBJECT_0;
    if (thread != nullptr)
        CloseHandle(thread);
    // The thread may still signal it after a time-out: the event then leaks rather than dangles.
    if (started)
        CloseHandle(handshake);
    return started;
}

}  // namespace

UniqueIcon tray_state_icon(int state)
{
    if (state < 1 || state > 3)
        return nullptr;
    // The shell copies the picture it is handed: the caller's goes at once.
    return UniqueIcon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101 + state),
                                                    IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                    GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));
}

int tray_icon_add()
{
    if (icon_shown)
        return 1;
    {
        Shown& s = shown();
        std::lock_guard lock(s.lock);
        s.state = 1;
        const std::string& tip = gui_state().tray_tooltip;
        s.tip = wide(tip.empty() ? "Corvanta" : tip.c_str());
    }
    if (tray_window == nullptr && !tray_thread_start())
        return 0;
    // Refused now (no taskbar yet at logon), it comes with the taskbar.
    const bool added = add_icon();
    tray_embedding_changed(added);
    return added ? 1 : 0;
}

bool tray_icon_embedded()
{
    return icon_shown;
}

int tray_icon_remove()
{
    NOTIFYICONDATAW record = icon_record(0, nullptr);
    const BOOL deleted = Shell_NotifyIconW(NIM_DELETE, &record);
    tray_embedding_changed(false);
    // The window belongs to the tray thread, which destroys it on WM_CLOSE.
    if (HWND window = tray_window.exchange(nullptr))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return deleted ? 1 : 0;
}

int tray_icon_set_state(int state)
{
    GuiState& gui = gui_state();
    if (state == gui.tray_icon_state)
        return 1;
    const UniqueIcon icon = tray_state_icon(state);
    if (!icon)
        return 0;
    gui.tray_icon_state = state;
    Shown& s = shown();
    std::lock_guard lock(s.lock);
    s.state = state;
    NOTIFYICONDATAW record = icon_record(NIF_ICON, icon.get());
    return Shell_NotifyIconW(NIM_MODIFY, &record) ? 1 : 0;
}

void tray_icon_set_tooltip(const char* text)
{
    Shown& s = shown();
    std::lock_guard lock(s.lock);
    s.tip = wide(text);
    if (tray_window == nullptr)
        return;
    NOTIFYICONDATAW record = icon_record(NIF_TIP, nullptr);
    copy_tip(record, s.tip);
    Shell_NotifyIconW(NIM_MODIFY, &record);
}
