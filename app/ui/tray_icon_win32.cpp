// tray_icon on Windows: a thread of its own with a hidden window that owns
// the notification icon and its menu; its requests reach the GUI thread as
// flags that wake the GUI thread (tray_command).
#include "ui/tray_icon.h"

#include "core/app_state.h"
#include "ui/gui_state.h"

#include <windows.h>
#include <shellapi.h>

#include <glib.h>
#include <libintl.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr UINT tray_icon_id = 15;
constexpr UINT WM_TRAY_CALLBACK = 1035;
constexpr const char* window_class = "WindowsCorvanta";
constexpr DWORD handshake_ms = 1000;
constexpr std::size_t tip_size = 64;

std::atomic<HWND> tray_window{nullptr};


// The first, shortest layout of the record (88 bytes in a 32-bit program).
NOTIFYICONDATAA icon_record(UINT flags, HICON icon)
{
    NOTIFYICONDATAA record{};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = tray_window;
    record.uID = tray_icon_id;
    record.uFlags = flags;
    record.uCallbackMessage = WM_TRAY_CALLBACK;
    record.hIcon = icon;
    return record;
}

HICON load_state_icon(int state)
{
    if (state < 1 || state > 3)
        return nullptr;
    return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101 + state));
}

// The tooltip's UTF-8 text in the system code page, cut to the record's 63 characters.
void copy_tip(NOTIFYICONDATAA& record, const char* utf8)
{
    gchar* system = g_locale_from_utf8(utf8, -1, nullptr, nullptr, nullptr);
    // The first layout's field holds 64 characters, whatever the headers' record has.
    std::strncpy(record.szTip, system != nullptr ? system : "Corvanta", tip_size - 1);
    record.szTip[tip_size - 1] = '\0';
    g_free(system);
}

// The translation in the system code page; a text that is not valid UTF-8 as it is.
void append_item(HMENU menu, UINT flags, UINT id, const char* text)
{
    const char* translated = gettext(text);
    gchar* system = g_utf8_validate(translated, -1, nullptr)
                        ? g_locale_from_utf8(translated, -1, nullptr, nullptr, nullptr)
                        : nullptr;
    AppendMenuA(menu, flags, id, system != nullptr ? system : translated);
    g_free(system);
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
                AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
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
        PostMessageA(window, WM_NULL, 0, 0);
        DestroyMenu(menu);
    }
}

LRESULT CALLBACK tray_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COMMAND)
        tray_command(LOWORD(wparam));
    else if (message == WM_TRAY_CALLBACK)
        tray_callback(static_cast<UINT>(wparam), static_cast<UINT>(lparam));
    else if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wparam, lparam);
}

DWORD WINAPI tray_thread_main(LPVOID handshake)
{
    if (tray_window != nullptr)
        return 0;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = tray_wndproc;
    cls.hInstance = instance;
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(16 + 1));
    cls.lpszClassName = window_class;
    RegisterClassExA(&cls);
    HWND window = CreateWindowExA(WS_EX_APPWINDOW, window_class, "Corvanta", WS_CAPTION, 2, 2, 200, 100, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr)
        return 0;
    tray_window = window;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
    SetEvent(static_cast<HANDLE>(handshake));
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    tray_window = nullptr;
    return static_cast<DWORD>(message.wParam);
}

bool tray_thread_start()
{
    HANDLE handshake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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

int tray_icon_add()
{
    HICON icon = load_state_icon(1);
    if (icon == nullptr)
        return 0;
    if (tray_window == nullptr)
        tray_thread_start();
    NOTIFYICONDATAA record = icon_record(NIF_MESSAGE | NIF_ICON | NIF_TIP, icon);
    const std::string& tip = gui_state().tray_tooltip;
    copy_tip(record, tip.empty() ? "Corvanta" : tip.c_str());
    const BOOL added = Shell_NotifyIconA(NIM_ADD, &record);
    DestroyIcon(icon);
    return added ? 1 : 0;
}

// The shell's notification area is always there.
bool tray_icon_embedded()
{
    return true;
}

int tray_icon_remove()
{
    NOTIFYICONDATAA record = icon_record(0, nullptr);
    const BOOL deleted = Shell_NotifyIconA(NIM_DELETE, &record);
    // The window belongs to the tray thread, which destroys it on WM_CLOSE.
    if (HWND window = tray_window.exchange(nullptr))
        PostMessageA(window, WM_CLOSE, 0, 0);
    return deleted ? 1 : 0;
}

int tray_icon_set_state(int state)
{
    GuiState& gui = gui_state();
    if (state == gui.tray_icon_state)
        return 1;
    gui.tray_icon_state = state;
    HICON icon = load_state_icon(state);
    if (icon == nullptr)
        return 0;
    NOTIFYICONDATAA record = icon_record(NIF_ICON, icon);
    const BOOL modified = Shell_NotifyIconA(NIM_MODIFY, &record);
    DestroyIcon(icon);
    return modified ? 1 : 0;
}

void tray_icon_set_tooltip(const char* text)
{
    if (tray_window == nullptr)
        return;
    NOTIFYICONDATAA record = icon_record(NIF_TIP, nullptr);
    copy_tip(record, text);
    Shell_NotifyIconA(NIM_MODIFY, &record);
}
