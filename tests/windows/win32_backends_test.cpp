// The program's Win32 back ends under Wine: the autorun value, the help
// viewer process, the tray thread with its icon and menu, the time server's
// mapping, the history log's rotation and the Windows Time service.
#include "core/app_state.h"
#include "core/autorun.h"
#include "core/help_viewer.h"
#include "core/program_files.h"
#include "ui/gui_state.h"
#include "ui/tray_icon.h"
#include "win_driver.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <windows.h>
#include <tlhelp32.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using win_driver::eventually;
using win_driver::wait_for_class;

const char* const run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string run_value()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, run_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    char data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key, "Corvanta", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return "(none)";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_GT(size, 0u);
    EXPECT_EQ(data[size - 1], '\0') << "stored with its terminating zero";
    return data;
}

std::string own_path()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

TEST(Autorun, RegisterWritesTheQuotedProgramPathAndUnregisterRemovesIt)
{
    autorun_unregister();
    EXPECT_EQ(run_value(), "(none)");
    EXPECT_EQ(autorun_register(), 1);
    EXPECT_EQ(run_value(), "\"" + own_path() + "\"");
    EXPECT_EQ(autorun_register(), 1) << "writing it again replaces it";
    EXPECT_EQ(autorun_unregister(), 1);
    EXPECT_EQ(run_value(), "(none)");
    EXPECT_EQ(autorun_unregister(), 0) << "nothing left to remove";
}

TEST(Autorun, RegisterMakesAMissingRunKey)
{
    RegDeleteKeyA(HKEY_CURRENT_USER, run_key);
    EXPECT_EQ(run_value(), "(no key)");
    EXPECT_EQ(autorun_register(), 1);
    EXPECT_EQ(run_value(), "\"" + own_path() + "\"");
    autorun_unregister();
}

TEST(Catalog, RussianTextsFromTheFolderBesideTheProgramFolder)
{
    // The test runs where the Windows build keeps its catalog: ../share/locale.
    const std::string folder = message_catalog_folder();
    EXPECT_EQ(folder.find(".."), std::string::npos) << folder;
    EXPECT_EQ(folder.size() >= 13 ? folder.substr(folder.size() - 13) : folder, "\\share\\locale") << folder;
    _putenv("LANGUAGE=ru");
    setlocale(LC_ALL, "");
    bindtextdomain("corvanta", folder.c_str());
    bind_textdomain_codeset("corvanta", "UTF-8");
    EXPECT_STREQ(dgettext("corvanta", "Settings"), "Настройки");
    EXPECT_STREQ(dgettext("corvanta", "GPS info"), "Данные GPS");
    _putenv("LANGUAGE=");
    setlocale(LC_ALL, "C");
}

TEST(HelpFile, ChosenByTheCodePageOfTheLocale)
{
    const struct {
        const char* locale;
        const char* file;
    } cases[] = {
        {"Russian_Russia.1251", "corvanta_ru.chm"},
        {"Ukrainian_Ukraine.1251", "corvanta_ru.chm"},
        {"English_United States.1252", "corvanta.chm"},
        {"German_Germany.1252", "corvanta.chm"},
        {"Japanese_Japan.932", "corvanta.chm"},
        {"C", "corvanta.chm"},
    };
    for (const auto& c : cases) {
        if (setlocale(LC_ALL, c.locale) == nullptr) {
            ADD_FAILURE() << "the run time does not know " << c.locale;
            continue;
        }
        EXPECT_EQ(choose_help_file(), c.file) << c.locale << " (" << setlocale(LC_ALL, nullptr) << ")";
    }
    setlocale(LC_ALL, "C");
}

std::vector<DWORD> processes_named(const char* name)
{
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, name) == 0)
            found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

TEST(HelpViewer, OneViewerPerRunRaisedWhenAskedAgainAndClosedAtTheEnd)
{
    ASSERT_TRUE(processes_named("hh.exe").empty());
    help_viewer_set_file("corvanta.chm");
    // Asked twice at once, as by a double click: the second request finds
    // the first viewer still starting, without a window.
    help_viewer_open();
    help_viewer_open();
    const std::vector<DWORD> viewers = processes_named("hh.exe");
    ASSERT_EQ(viewers.size(), 1u) << "one hh.exe started";
    HWND window = wait_for_class("HH Parent", viewers[0], 20000);
    ASSERT_NE(window, nullptr) << "its HH Parent window appears";
    EXPECT_EQ(processes_named("hh.exe"), viewers);
    ShowWindow(window, SW_MINIMIZE);

    help_viewer_open();
    EXPECT_EQ(processes_named("hh.exe"), viewers) << "the second request starts no other viewer";
    EXPECT_TRUE(eventually([&] { return !IsIconic(window); })) << "it restores the running one";

    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, viewers[0]);
    help_viewer_close();
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "closing ends the viewer";
    CloseHandle(process);
    EXPECT_TRUE(processes_named("hh.exe").empty());
}

TEST(HelpViewer, ANewViewerAfterTheUserClosedIt)
{
    help_viewer_open();
    const std::vector<DWORD> first = processes_named("hh.exe");
    ASSERT_EQ(first.size(), 1u);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, first[0]);
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    help_viewer_open();
    const std::vector<DWORD> second = processes_named("hh.exe");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    help_viewer_close();
}

HWND tray_window()
{
    return wait_for_class("WindowsCorvanta", GetCurrentProcessId(), 2000);
}

struct MenuItem {
    std::string text;
    bool greyed;
};

std::vector<MenuItem> popup_menu_items()
{
    std::vector<MenuItem> items;
    HWND menu_window = wait_for_class("#32768", GetCurrentProcessId(), 5000);
    if (menu_window == nullptr)
        return items;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menu_window, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = "";
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        items.push_back({text, (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0});
    }
    // Taken down without a choice.
    PostMessageA(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
    return items;
}

TEST(Tray, ThreadWindowIconStatesMenuAndRequests)
{
    AppState& app = app_state();
    ASSERT_EQ(tray_icon_add(), 1);
    HWND window = tray_window();
    ASSERT_NE(window, nullptr) << "the hidden tray window exists";
    char title[64] = "";
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "Corvanta");
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId()) << "it belongs to a thread of its own";

    gui_state().tray_icon_state = -1;
    EXPECT_EQ(tray_icon_set_state(3), 1);
    EXPECT_EQ(gui_state().tray_icon_state, 3);
    EXPECT_EQ(tray_icon_set_state(3), 1) << "nothing to change";
    EXPECT_EQ(tray_icon_set_state(2), 1);
    EXPECT_EQ(tray_icon_set_state(7), 0) << "no such state";

    const struct {
        WPARAM command;
        bool show, about, correct, quit;
    } commands[] = {
        {0, true, false, false, false},
        {1, false, false, true, false},
        {3, true, true, false, false},
        {4, false, false, false, true},
        {9, false, false, false, false},
    };
    for (const auto& c : commands) {
        app.show_window_requested = false;
        app.show_about_requested = false;
        app.correction_requested = false;
        app.quit_requested = false;
        SendMessageA(window, WM_COMMAND, c.command, 0);
        EXPECT_EQ(app.show_window_requested.load(), c.show) << "command " << c.command;
        EXPECT_EQ(app.show_about_requested.load(), c.about) << "command " << c.command;
        EXPECT_EQ(app.correction_requested.load(), c.correct) << "command " << c.command;
        EXPECT_EQ(app.quit_requested.load(), c.quit) << "command " << c.command;
    }

    app.show_window_requested = false;
    SendMessageA(window, 1035, 15, WM_LBUTTONDOWN);
    SendMessageA(window, 1035, 16, WM_LBUTTONDBLCLK);
    EXPECT_FALSE(app.show_window_requested) << "a single click, or another icon's double click, shows nothing";
    SendMessageA(window, 1035, 15, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(app.show_window_requested) << "a double click shows the window";

    for (const int quality : {0, 1}) {
        gps_fix_field_store(app.gps_fix.quality, static_cast<std::int8_t>(quality));
        PostMessageA(window, 1035, 15, WM_RBUTTONDOWN);
        const std::vector<MenuItem> items = popup_menu_items();
        ASSERT_EQ(items.size(), 6u) << "quality " << quality;
        EXPECT_EQ(items[0].text, "Settings");
        EXPECT_EQ(items[1].text, "Correct PC Clock Now");
        EXPECT_EQ(items[1].greyed, quality == 0) << "greyed without a fix";
        EXPECT_EQ(items[2].text, "Help");
        EXPECT_EQ(items[3].text, "About program");
        EXPECT_EQ(items[5].text, "Quit");
        EXPECT_FALSE(items[0].greyed || items[5].greyed);
        // Gone before the next menu is looked for.
        EXPECT_TRUE(eventually([] { return wait_for_class("#32768", GetCurrentProcessId(), 0) == nullptr; }));
    }

    EXPECT_EQ(tray_icon_remove(), 1);
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); })) << "the tray thread destroys its window";
}

bool under_wine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

NOTIFYICONDATAW icon_of(HWND window)
{
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = 15;
    record.uFlags = NIF_TIP;
    lstrcpyW(record.szTip, L"probe");
    return record;
}

// Explorer restarted: the new taskbar knows no icons until each program
// adds its own again, which the TaskbarCreated broadcast asks for.
TEST(Tray, TaskbarCreatedAddsTheLostIconAgain)
{
    ASSERT_EQ(tray_icon_add(), 1);
    EXPECT_TRUE(tray_icon_embedded());
    HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    NOTIFYICONDATAW record = icon_of(window);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &record)) << "the old taskbar's icon goes";
    ASSERT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &record)) << "nothing left to change";
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &record)) << "the icon is back";
    EXPECT_TRUE(tray_icon_embedded());
    EXPECT_EQ(tray_icon_remove(), 1);
    EXPECT_FALSE(tray_icon_embedded()) << "without the icon the window is the way back";
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
}

int local_hour(std::time_t moment)
{
    std::tm local{};
    localtime_s(&local, &moment);
    return local.tm_hour;
}

// The C run time reads the zone once; a change of zone or daylight rule
// while running reaches the local times when the system says so.
TEST(Tray, TimeChangeMessageReadsTheZoneAgain)
{
    ASSERT_EQ(tray_icon_add(), 1);
    HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    const std::time_t noon_utc = 1797163200;  // 2026-12-13 12:00 UTC
    _putenv("TZ=UTC0");
    _tzset();
    ASSERT_EQ(local_hour(noon_utc), 12);
    _putenv("TZ=EST5");
    EXPECT_EQ(local_hour(noon_utc), 12) << "read again without being told";
    for (const UINT message : {static_cast<UINT>(WM_TIMECHANGE), static_cast<UINT>(WM_SETTINGCHANGE)}) {
        _putenv(message == WM_TIMECHANGE ? "TZ=EST5" : "TZ=JST-9");
        SendMessageW(window, message, 0, 0);
        // Read again on the thread that reads the times: the GUI thread's loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_EQ(local_hour(noon_utc), message == WM_TIMECHANGE ? 7 : 21) << "message " << message;
    }
    _putenv("TZ=");
    _tzset();
    tray_icon_remove();
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
}

}  // namespace
