// The program's Win32 back ends under Wine: the autorun value, the help
// viewer process, what an elevated run opens for the user, the tray thread
// with its icon and menu, the time server's mapping, the history log's
// rotation and the Windows Time service.
#include "clock/ntp_shm.h"
#include "clock/other_clock_setter.h"
#include "core/app_state.h"
#include "core/autorun.h"
#include "core/desktop_refusal.h"
#include "core/help_viewer.h"
#include "core/history_log.h"
#include "core/program_files.h"
#include "core/settings.h"
#include "core/unique_handle_win32.h"
#include "ui/gui_state.h"
#include "ui/open_url.h"
#include "ui/tray_icon.h"
#include "ui/tray_icon_image_win32.h"
#include "win_driver.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using win_driver::eventually;
using win_driver::wait_for_class;

// Registry path of the per-user Run key, under HKEY_CURRENT_USER, where autorun_register stores
// its value and where the autorun tests read it.
const char* const run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Returns the stored "Corvanta" value, or "(no key)" when the Run key cannot be opened and
// "(none)" when the value is absent. The two markers let a test tell a missing key from a missing
// value.
std::string run_value()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, run_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    char data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    // size is passed in as the buffer's capacity and comes back as the number of bytes stored,
    // terminating zero included. For example, a 20-character quoted path comes back as 21.
    const LONG read = RegQueryValueExA(key, "Corvanta", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return "(none)";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_GT(size, 0u);
    // Checked at size - 1, which is the last byte written, so a value stored without its zero is
    // caught here rather than read past.
    EXPECT_EQ(data[size - 1], '\0') << "stored with its terminating zero";
    return data;
}

// Full path of the running test executable. autorun_register is expected to store exactly this
// path, wrapped in double quotes.
std::string own_path()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

TEST(Autorun, RegisterWritesTheQuotedProgramPathAndUnregisterRemovesIt)
{
    // Clears any value a previous run left behind, so the test starts from "(none)".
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
    // Deletes the whole Run key; RegDeleteKeyA only removes a key that has no subkeys, and its
    // result is not checked. run_value then confirms the key is gone before registering.
    RegDeleteKeyA(HKEY_CURRENT_USER, run_key);
    EXPECT_EQ(run_value(), "(no key)");
    EXPECT_EQ(autorun_register(), 1);
    EXPECT_EQ(run_value(), "\"" + own_path() + "\"");
    // Removes the value again so later tests and runs find no autorun entry.
    autorun_unregister();
}

TEST(Catalog, RussianTextsFromTheFolderBesideTheProgramFolder)
{
    // The test runs where the Windows build keeps its catalog: ../share/locale.
    const std::string folder = message_catalog_folder();
    // The folder must be already resolved, with no ".." component left in it.
    EXPECT_EQ(folder.find(".."), std::string::npos) << folder;
    // "\\share\\locale" is 13 characters. A shorter folder is compared whole, so it fails instead
    // of calling substr out of range.
    EXPECT_EQ(folder.size() >= 13 ? folder.substr(folder.size() - 13) : folder, "\\share\\locale") << folder;
    // LANGUAGE is set before setlocale so that gettext picks the Russian catalog. Both LANGUAGE
    // and the locale are reset at the end so later tests see untranslated text.
    _putenv("LANGUAGE=ru");
    setlocale(LC_ALL, "");
    bindtextdomain("corvanta", folder.c_str());
    bind_textdomain_codeset("corvanta", "UTF-8");
    EXPECT_STREQ(dgettext("corvanta", "Settings"), "Настройки");
    EXPECT_STREQ(dgettext("corvanta", "GPS info"), "Данные GPS");
    _putenv("LANGUAGE=");
    setlocale(LC_ALL, "C");
}

// choose_help_file is driven only by the C run-time locale set here. Code page 1251 (Russian and
// Ukrainian) gives the Russian help, and every other case gives the default file.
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
        // A locale the run time rejects is reported as a failure and skipped, because
        // choose_help_file would otherwise be judged against whatever locale was left from before.
        if (setlocale(LC_ALL, c.locale) == nullptr) {
            ADD_FAILURE() << "the run time does not know " << c.locale;
            continue;
        }
        // The locale name that setlocale reports is added to the message, so a mismatch shows what
        // the run time actually chose.
        EXPECT_EQ(choose_help_file(), c.file) << c.locale << " (" << setlocale(LC_ALL, nullptr) << ")";
    }
    setlocale(LC_ALL, "C");
}

// Process IDs of every running process whose executable name matches, ignoring case. If the
// snapshot cannot be taken, Process32First fails and the list is empty.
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
    // Starts with no hh.exe, so every viewer counted below belongs to this test.
    ASSERT_TRUE(processes_named("hh.exe").empty());
    help_viewer_set_file("corvanta.chm");
    // Asked twice at once, as by a double click: the second request finds
    // the first viewer still starting, without a window.
    help_viewer_open();
    help_viewer_open();
    const std::vector<DWORD> viewers = processes_named("hh.exe");
    ASSERT_EQ(viewers.size(), 1u) << "one hh.exe started";
    // Waits up to 20 s for a window of class "HH Parent" owned by that process. The viewer must
    // have a window before it can be minimized and restored.
    HWND window = wait_for_class("HH Parent", viewers[0], 20000);
    ASSERT_NE(window, nullptr) << "its HH Parent window appears";
    EXPECT_EQ(processes_named("hh.exe"), viewers);
    // Minimized so that the later open can be seen to restore it, through IsIconic turning false.
    ShowWindow(window, SW_MINIMIZE);

    help_viewer_open();
    EXPECT_EQ(processes_named("hh.exe"), viewers) << "the second request starts no other viewer";
    EXPECT_TRUE(eventually([&] { return !IsIconic(window); })) << "it restores the running one";

    // The handle is opened before help_viewer_close, so the process can still be waited on after
    // it has exited.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, viewers[0]);
    help_viewer_close();
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "closing ends the viewer";
    CloseHandle(process);
    EXPECT_TRUE(processes_named("hh.exe").empty());
}

// The viewer is killed from outside, as a user closing it would end it. The next open must notice
// that the old process is gone and start a fresh one with a new ID.
TEST(HelpViewer, ANewViewerAfterTheUserClosedIt)
{
    help_viewer_open();
    const std::vector<DWORD> first = processes_named("hh.exe");
    ASSERT_EQ(first.size(), 1u);
    // PROCESS_TERMINATE is needed for TerminateProcess, and SYNCHRONIZE for the wait that follows.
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

// Folder of the test executable with its trailing backslash kept, so file names can be appended
// directly. A path with no backslash yields an empty string, because npos + 1 is 0.
std::string own_folder()
{
    const std::string path = own_path();
    return path.substr(0, path.find_last_of('\\') + 1);
}

// Reports whether the process token is elevated. It returns true whenever the token or its
// elevation cannot be read, so a test asserting "not elevated" fails on an unreadable token
// instead of passing.
bool token_elevated(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        ADD_FAILURE() << "the process's token cannot be read";
        return true;
    }
    const UniqueHandle owned(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
           elevation.TokenIsElevated != 0;
}

// Every Wine process runs with an administrator's full token; the limited
// one linked to it is what a desktop user's shell has on Windows.
UniqueHandle limited_token()
{
    // Any failure along the way returns an empty handle, which callers reject with ASSERT_TRUE.
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own))
        return UniqueHandle();
    const UniqueHandle owned(own);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size))
        return UniqueHandle();
    // Owns the linked token only long enough to duplicate it; it is closed on return.
    const UniqueHandle linked_owned(linked.LinkedToken);
    HANDLE primary = nullptr;
    // CreateProcessAsUserW needs a primary token, so the linked token is duplicated as one. If
    // this fails, primary stays null and the returned handle is empty.
    DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    return UniqueHandle(primary);
}

// A shell of its own (tests/windows/desktop_stand_in.cpp) ahead of Wine's
// explorer: the shell window names its process, whose token the elevated
// starts take. Ended with its owner.
struct StandInShell {
    // Filled by start; the destructor checks hProcess to know whether anything was started.
    PROCESS_INFORMATION process{};

    // With token when given, else with this process's.
    bool start(const char* mode, HANDLE token)
    {
        // The mode argument ("shell" or "closed-shell") is passed to desktop_stand_in.exe; what
        // each mode does happens in that program. command is a non-const wstring because
        // CreateProcessW may write into the command-line buffer.
        std::wstring command = to_wide("\"" + own_folder() + "desktop_stand_in.exe\" " + mode);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const BOOL started =
            token != nullptr
                ? CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &startup, &process)
                : CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process);
        // Success means the process started and, within the wait of eventually, became the owner
        // of the shell window, so elevated starts look up this process and no other.
        return started && eventually([&] {
                   DWORD owner = 0;
                   GetWindowThreadProcessId(GetShellWindow(), &owner);
                   return owner == process.dwProcessId;
               });
    }

    ~StandInShell()
    {
        // Nothing was started, so there are no handles to close.
        if (process.hProcess == nullptr)
            return;
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_TRUE(eventually([] { return GetShellWindow() == nullptr; })) << "Wine's own shell again";
    }
};

// A URL scheme whose handler writes down the URL and whether it ran
// elevated; removed with its owner.
struct ProbeScheme {
    // Path of the file the handler writes; it is set in the constructor to a name in the temp
    // folder.
    std::string record = "";
    static constexpr const wchar_t* key = L"corvanta-probe";

    ProbeScheme()
    {
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        record = to_utf8(temp) + "corvanta-opened.txt";
        // A file left by an earlier run is deleted, so any content read later comes from this
        // test's handler.
        DeleteFileW(to_wide(record).c_str());
        const std::wstring command =
            to_wide("\"" + own_folder() + "desktop_stand_in.exe\" handler \"" + record + "\" \"%1\"");
        // The empty "URL Protocol" value marks the scheme as a URL protocol. Its size,
        // sizeof(wchar_t), covers just the terminating zero.
        RegSetKeyValueW(HKEY_CLASSES_ROOT, key, L"URL Protocol", REG_SZ, L"", sizeof(wchar_t));
        // The shell substitutes the opened URL for %1. The handler gets the record path and the
        // URL, and writes "elevated=<0|1> <url>" followed by a newline, as the expectations below
        // show.
        RegSetKeyValueW(HKEY_CLASSES_ROOT, L"corvanta-probe\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    ~ProbeScheme()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
        DeleteFileW(to_wide(record).c_str());
    }
};

// Collects each item desktop_refusal reports through note_refusal. Tests clear it first, and
// unhook the callback by passing nullptr at the end.
std::vector<std::string> refused;

void note_refusal(const std::string& what)
{
    refused.push_back(what);
}

TEST(ElevatedRun, HelpAndPagesOpenAsTheUserAtTheDesktop)
{
    // The test only makes sense when this process runs elevated, because its point is that what it
    // opens must not run elevated.
    ASSERT_TRUE(token_elevated(GetCurrentProcess())) << "Wine runs every process elevated";
    const UniqueHandle limited = limited_token();
    ASSERT_TRUE(limited);
    StandInShell shell;
    ASSERT_TRUE(shell.start("shell", limited.get())) << "the stand-in's window is the shell window";
    ASSERT_FALSE(token_elevated(shell.process.hProcess));
    const ProbeScheme scheme;
    refused.clear();
    desktop_refusal_on_report(note_refusal);

    help_viewer_set_file("corvanta.chm");
    help_viewer_open();
    const std::vector<DWORD> viewers = processes_named("hh.exe");
    ASSERT_EQ(viewers.size(), 1u);
    {
        const UniqueHandle viewer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, viewers[0]));
        ASSERT_TRUE(viewer);
        // The inner scope closes the viewer's process handle before the rest of the test.
        EXPECT_FALSE(token_elevated(viewer.get())) << "hh.exe has the shell's limited token";
    }
    HWND window = wait_for_class("HH Parent", viewers[0], 20000);
    ASSERT_NE(window, nullptr) << "the viewer shows the help";
    help_viewer_close();
    EXPECT_TRUE(eventually([] { return processes_named("hh.exe").empty(); })) << "and is closed as before";

    EXPECT_TRUE(open_url("corvanta-probe:page?Subject=Corvanta"));
    // Waits up to 10 s for the handler to write its record, since open_url returns before the
    // handler runs.
    EXPECT_TRUE(eventually([&] { return !win_driver::read(scheme.record).empty(); }, 10000));
    EXPECT_EQ(win_driver::read(scheme.record), "elevated=0 corvanta-probe:page?Subject=Corvanta\n")
        << "the page's handler runs with the shell's limited token";
    // Every open went through the shell's token, so nothing is refused.
    EXPECT_TRUE(refused.empty());
    desktop_refusal_on_report(nullptr);
}

// A shell whose token cannot be had, as when no shell runs: nothing opens
// with this process's full rights, and the user is told what did not open.
TEST(ElevatedRun, NothingOpensWithoutTheDesktopUsersToken)
{
    StandInShell shell;
    // Started with this process's token in the mode named "closed-shell". The next line shows this
    // process then cannot open it, so its token cannot be borrowed.
    ASSERT_TRUE(shell.start("closed-shell", nullptr));
    ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell.process.dwProcessId), nullptr)
        << "the shell's process is closed to this one";
    const ProbeScheme scheme;
    refused.clear();
    desktop_refusal_on_report(note_refusal);

    help_viewer_set_file("corvanta.chm");
    help_viewer_open();
    EXPECT_FALSE(open_url("corvanta-probe:refused"));
    // Both the help file and the URL are reported, in the order they were asked for. That refusal
    // order is part of what is checked.
    EXPECT_EQ(refused, (std::vector<std::string>{"corvanta.chm", "corvanta-probe:refused"}));
    // Watched for 2 s: eventually must stay false for the whole time, proving that neither hh.exe
    // nor the handler's record appeared.
    EXPECT_FALSE(eventually([&] { return !processes_named("hh.exe").empty() || win_driver::exists(scheme.record); },
                            2000))
        << "neither the viewer nor the page's handler started";
    help_viewer_close();
    desktop_refusal_on_report(nullptr);
}

// The standard user's run, not elevated: the viewer and the page open with
// the program's own rights, the shell never asked (the stand-in shell here
// is closed to it). Run by StandardUserRun below with the limited token.
TEST(StandardUser, HelpAndPagesOpenWithTheProgramsOwnRights)
{
    // In the normal elevated run this test is skipped. StandardUserRun starts this executable
    // again with the limited token, and there the check passes.
    if (token_elevated(GetCurrentProcess()))
        GTEST_SKIP() << "run by StandardUserRun with the limited token";
    StandInShell shell;
    ASSERT_TRUE(shell.start("closed-shell", nullptr));
    const ProbeScheme scheme;
    refused.clear();
    desktop_refusal_on_report(note_refusal);

    help_viewer_set_file("corvanta.chm");
    help_viewer_open();
    EXPECT_TRUE(eventually([] { return processes_named("hh.exe").size() == 1; })) << "the viewer starts";
    help_viewer_close();
    EXPECT_TRUE(open_url("corvanta-probe:standard"));
    EXPECT_TRUE(eventually([&] { return !win_driver::read(scheme.record).empty(); }, 10000));
    EXPECT_EQ(win_driver::read(scheme.record), "elevated=0 corvanta-probe:standard\n");
    EXPECT_TRUE(refused.empty());
    desktop_refusal_on_report(nullptr);
}

// Runs only the StandardUser tests in a child process that holds the limited token, and passes
// when the child exits with code 0.
TEST(StandardUserRun, TheStandardUsersTestsPassWithTheLimitedToken)
{
    const UniqueHandle limited = limited_token();
    ASSERT_TRUE(limited);
    // own_module_path is the wide form of this executable's path; the gtest filter limits the
    // child to the StandardUser tests.
    std::wstring command = L"\"" + own_module_path() + L"\" --gtest_filter=StandardUser.*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessAsUserW(limited.get(), nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &child))
        << GetLastError();
    // Owns the process handle. The thread handle is not needed and is closed at once.
    const UniqueHandle process(child.hProcess);
    CloseHandle(child.hThread);
    ASSERT_FALSE(token_elevated(process.get()));
    // Waits up to 60 s for the child's tests to finish.
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Starts at 1, so a failing GetExitCodeProcess reads as a failed run.
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u) << "the standard user's tests failed: their output is above";
}

// The tray's hidden window, of class "WindowsCorvanta" and owned by this process, waited for up to
// 2 s; null when absent.
HWND tray_window()
{
    return wait_for_class("WindowsCorvanta", GetCurrentProcessId(), 2000);
}

struct MenuItem {
    std::string text;
    bool greyed;
};

// Waits up to 5 s for this process's popup menu window (class "#32768") and asks it for its HMENU.
// It then reads each item's text and greyed state by position. With no menu window, the list is
// empty.
std::vector<MenuItem> popup_menu_items()
{
    std::vector<MenuItem> items;
    HWND menu_window = wait_for_class("#32768", GetCurrentProcessId(), 5000);
    if (menu_window == nullptr)
        return items;
    // MN_GETHMENU returns the menu shown by a popup-menu window.
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menu_window, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = "";
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        items.push_back({text, (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0});
    }
    // Taken down without a choice.
    PostMessageA(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
    // A second Escape is posted after the first.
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
    // The window belongs to a thread other than the test thread. That is why messages below are
    // sent with SendMessage and a menu is waited for instead of shown at once.
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId()) << "it belongs to a thread of its own";

    // Set to -1 so the following change to 3 is a real change that must be stored.
    gui_state().tray_icon_state = -1;
    EXPECT_EQ(tray_icon_set_state(3), 1);
    EXPECT_EQ(gui_state().tray_icon_state, 3);
    EXPECT_EQ(tray_icon_set_state(3), 1) << "nothing to change";
    EXPECT_EQ(tray_icon_set_state(2), 1);
    // States 1 to 3 exist, as the icon test below checks. A state of 7 is rejected with 0.
    EXPECT_EQ(tray_icon_set_state(7), 0) << "no such state";

    // Maps each WM_COMMAND id to the request flags it must set. Command 3 sets both the show and
    // the about flags, and an unknown id such as 9 sets none.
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
        // All four flags are cleared before each command, so each row checks only what its own
        // command set.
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
    // The tray callback message carries the icon's id (15) in wParam and the mouse event in
    // lParam. Only a double click on id 15 counts; the single click and the id-16 double click
    // must leave the flag false.
    SendMessageA(window, 1035, 15, WM_LBUTTONDOWN);
    SendMessageA(window, 1035, 16, WM_LBUTTONDBLCLK);
    EXPECT_FALSE(app.show_window_requested) << "a single click, or another icon's double click, shows nothing";
    SendMessageA(window, 1035, 15, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(app.show_window_requested) << "a double click shows the window";

    for (const int quality : {0, 1}) {
        // Quality 0 stands for no fix, which greys "Correct PC Clock Now"; quality 1 enables it.
        gps_fix_field_store(app.gps_fix.quality, static_cast<std::int8_t>(quality));
        // Posted rather than sent, because the tray thread shows the menu modally. A send would
        // block until the menu closed.
        PostMessageA(window, 1035, 15, WM_RBUTTONDOWN);
        const std::vector<MenuItem> items = popup_menu_items();
        // Six items. Index 4 is not checked by text, and only items 0 and 5 are checked as not
        // greyed.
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
    // Removal ends with the tray thread destroying its window, which is checked asynchronously.
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); })) << "the tray thread destroys its window";
}

// The shell shows the tray's picture at the small icon size; a larger one
// it scales down, blurred. Each state's icon holds that size drawn, and the
// sizes of 125 % and 150 % scaling too.
TEST(Tray, StateIconsAtTheSmallIconSizeAndDrawnAtEachScale)
{
    // The small-icon metrics give the size each state's icon must be drawn at.
    const int small_width = GetSystemMetrics(SM_CXSMICON);
    const int small_height = GetSystemMetrics(SM_CYSMICON);
    for (const int state : {1, 2, 3}) {
        const UniqueIcon icon = tray_state_icon(state);
        ASSERT_TRUE(icon) << "state " << state;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info));
        BITMAP picture{};
        // GetIconInfo hands over copies of the color and mask bitmaps, so both are deleted once
        // the size is read.
        GetObjectW(info.hbmColor, sizeof picture, &picture);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        EXPECT_EQ(picture.bmWidth, small_width) << "state " << state;
        EXPECT_EQ(picture.bmHeight, small_height) << "state " << state;
    }
    // States outside 1 to 3 give an empty icon.
    EXPECT_FALSE(tray_state_icon(0));
    EXPECT_FALSE(tray_state_icon(4));

    // The icon group's directory: a 6-byte header, then 14-byte entries
    // whose first byte is the width.
    for (const int id : {101, 102, 103, 104}) {
        HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
        ASSERT_NE(found, nullptr) << "icon " << id;
        const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
        // The entry count is little-endian at bytes 4 and 5. For example, bytes 5,0 give 5
        // entries, whose widths are at offsets 6, 20, 34, 48 and 62.
        const int count = directory[4] | directory[5] << 8;
        std::vector<int> widths;
        for (int i = 0; i < count; ++i)
            widths.push_back(directory[6 + 14 * i]);
        std::sort(widths.begin(), widths.end());
        // Sorted first, so the order of entries in the resource does not matter.
        EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 48})) << "icon " << id;
    }
}

// Detects Wine by the wine_get_version export of ntdll.dll. Tests that would touch the real
// machine's settings skip when it is absent.
bool under_wine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// A notify-icon record for id 15 on the tray window. NIF_TIP alone means NIM_MODIFY only changes
// the tooltip, so a successful modify just proves the icon exists.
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
    // Made anew with the icon kept (as on a change of DPI): still there.
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray_icon_embedded());
    // The icon survived the first broadcast without being duplicated or lost.
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &record));
    // Deleting it directly stands in for a restarted taskbar that has lost the icon.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &record)) << "the old taskbar's icon goes";
    ASSERT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &record)) << "nothing left to change";
    // The second broadcast is the case that matters: the tray must add its icon again.
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &record)) << "the icon is back";
    EXPECT_TRUE(tray_icon_embedded());
    EXPECT_EQ(tray_icon_remove(), 1);
    // tray_icon_embedded turns false once the icon is removed.
    EXPECT_FALSE(tray_icon_embedded()) << "without the icon the window is the way back";
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
}

// The hour of moment in the C run time's current zone, as it was last read.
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
    // With TZ=UTC0 read by _tzset, local and UTC agree, so noon stays 12.
    ASSERT_EQ(local_hour(noon_utc), 12);
    _putenv("TZ=EST5");
    // Only the environment changed and _tzset was not called, so the old zone still applies. This
    // shows the run time does not reread TZ on its own.
    EXPECT_EQ(local_hour(noon_utc), 12) << "read again without being told";
    for (const UINT message : {static_cast<UINT>(WM_TIMECHANGE), static_cast<UINT>(WM_SETTINGCHANGE)}) {
        // EST5 is five hours behind UTC, so noon becomes 7. JST-9 is nine hours ahead, so it
        // becomes 21. Each message must make the run time read the new TZ.
        _putenv(message == WM_TIMECHANGE ? "TZ=EST5" : "TZ=JST-9");
        SendMessageW(window, message, 0, 0);
        // Read again on the thread that reads the times: the GUI thread's loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // The GUI loop is drained first, because the zone is reread there and not on the tray
        // thread that got the message.
        EXPECT_EQ(local_hour(noon_utc), message == WM_TIMECHANGE ? 7 : 21) << "message " << message;
    }
    // TZ is cleared and read again so later tests use the system zone.
    _putenv("TZ=");
    _tzset();
    tray_icon_remove();
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
}

// A process of its own, its output gathered.
struct Child {
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;

    // Starts ntp_shm_reader.exe from this executable's folder, with stdout and stderr both going
    // to a pipe whose read end stays in this process.
    bool start(const std::string& arguments)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!CreatePipe(&output, &write_end, &inherit, 0))
            return false;
        // The read end is made non-inheritable, so the child holds only the write end.
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string program = path;
        program = program.substr(0, program.find_last_of('\\') + 1) + "ntp_shm_reader.exe";
        std::string command = "\"" + program + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = write_end;
        const bool started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process) != FALSE;
        // This process's copy of the write end is closed. Once the child exits, no writer is left
        // and ReadFile sees end of file instead of blocking.
        CloseHandle(write_end);
        return started;
    }

    // Its output and exit code (-1 when it did not end in time).
    std::string finish(int& code)
    {
        std::string text;
        char buffer[256];
        DWORD got = 0;
        // The output is read to end of file before waiting for the exit. A child that fills the
        // pipe would otherwise never exit.
        while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        DWORD exit_code = 0;
        // Waits up to 15 s; a timeout or an unreadable exit code yields -1.
        code = WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &exit_code)
                   ? static_cast<int>(exit_code)
                   : -1;
        CloseHandle(output);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return text;
    }
};

// 2026-12-13T10:15:00.250 as GPS time, received 3 ms later on the PC clock.
constexpr std::int64_t sample_second = 1797156900LL;
// Unix seconds plus 11644473600 gives seconds since 1601, and times 10000000 gives FILETIME ticks
// of 100 ns. 2500000 ticks is 250 ms and 2530000 is 253 ms. The last field, -10, is passed through
// unchanged.
const NtpSample sample{(sample_second + 11644473600LL) * 10000000 + 2500000,
                       (sample_second + 11644473600LL) * 10000000 + 2530000, -10};

// The reader's expected line: the count, 1, then each time as seconds and microseconds, then -10.
// For example, the 2500000 ticks come out as 250000.
std::string printed_sample(int count)
{
    return std::to_string(count) + " 1 " + std::to_string(sample_second) + " 250000 " +
           std::to_string(sample_second) + " 253000 -10\n";
}

// The server reads the feed from another process and, as a service, another
// session: only the global name reaches it, whoever made the mapping first.
TEST(NtpShm, ASecondProcessReadsTheSampleWhoeverMadeTheMapping)
{
    // Global NTP units are shared machine-wide, so the test runs only under Wine.
    if (!under_wine())
        GTEST_SKIP() << "it would use the machine's time server units";
    // Made by the feed (unit 0: the creator, the system and the services' accounts).
    {
        // This process makes unit 0 first and writes the sample; the child then opens the existing
        // mapping by name and prints what it reads.
        NtpSegmentOpened opened = ntp_segment_open(0);
        ASSERT_TRUE(opened.segment) << opened.refusal;
        ntp_shm_write(ntp_segment_time(opened.segment), sample);
        Child reader;
        ASSERT_TRUE(reader.start("read 0"));
        int code = 0;
        EXPECT_EQ(reader.finish(code), printed_sample(2));
        EXPECT_EQ(code, 0);
    }
    // Made by the server before the feed started.
    {
        // A manual-reset event made before the child starts, so its signal is not missed if the
        // child is quicker than the wait.
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "corvanta-test-server-ready");
        Child server;
        ASSERT_TRUE(server.start("serve 2 corvanta-test-server-ready"));
        ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
        CloseHandle(ready);
        // The server made unit 2 first, so ntp_segment_open must open the existing mapping rather
        // than fail or make a second one.
        NtpSegmentOpened opened = ntp_segment_open(2);
        ASSERT_TRUE(opened.segment) << opened.refusal;
        ntp_shm_write(ntp_segment_time(opened.segment), sample);
        int code = 0;
        EXPECT_EQ(server.finish(code), printed_sample(2));
        EXPECT_EQ(code, 0);
    }
}

// What stands in the unit's global name decides; the refusal says why no
// server would read a sample, and no mapping of the session's name is made.
TEST(NtpShm, RefusedWithTheReasonWhenTheGlobalNameCannotBeHad)
{
    if (!under_wine())
        GTEST_SKIP() << "it would use the machine's time server units";
    // Each case leaves something else in Global\NTP<unit> first: an event, so no mapping of that
    // name can be made, or a mapping this user may only read.
    const struct {
        int unit;
        bool event;  // else a server's mapping that lets nobody write
        const char* refusal;
    } cases[] = {
        {3, true, "Global\\NTP3 cannot be made"},
        {4, false, "Global\\NTP4 does not let this user write to it"},
    };
    for (const auto& c : cases) {
        const std::string name = "Global\\NTP" + std::to_string(c.unit);
        PSECURITY_DESCRIPTOR read_only = nullptr;
        // The protected DACL grants only generic read to everyone, so the mapping cannot be opened
        // for writing.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;GR;;;WD)", SDDL_REVISION_1,
                                                                         &read_only, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, read_only, FALSE};
        HANDLE occupant = c.event ? CreateEventA(nullptr, TRUE, FALSE, name.c_str())
                                  : CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                                       sizeof(ShmTime), name.c_str());
        LocalFree(read_only);
        ASSERT_NE(occupant, nullptr) << name;
        const NtpSegmentOpened opened = ntp_segment_open(c.unit);
        EXPECT_FALSE(opened.segment) << name;
        EXPECT_NE(opened.refusal.find(c.refusal), std::string::npos) << opened.refusal;
        const std::string local = "Local\\NTP" + std::to_string(c.unit);
        // The open must also not have fallen back to a session-local mapping, which no server in
        // another session could see.
        HANDLE fallback = OpenFileMappingA(FILE_MAP_READ, FALSE, local.c_str());
        EXPECT_EQ(fallback, nullptr) << "a mapping no server sees";
        if (fallback != nullptr)
            CloseHandle(fallback);
        CloseHandle(occupant);
    }
}

// A folder under the temp path named with this process's ID, so runs that overlap do not share
// logs. A failing CreateDirectoryW, as when the folder exists, is ignored.
std::wstring temp_folder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring folder = std::wstring(base) + L"corvanta-history-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string utf8(const std::wstring& text)
{
    // A length of -1 converts up to the terminating zero. A failed conversion returns null, which
    // becomes an empty string.
    gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.c_str()), -1, nullptr, nullptr, nullptr);
    std::string result = converted != nullptr ? converted : "";
    g_free(converted);
    return result;
}

// A spreadsheet or a virus scanner holds a log open (reading and writing
// shared, deleting not): the rename that needs it fails, and no line is lost
// while it does nor once it is let go.
TEST(HistoryLog, RotationPastAFileHeldOpenKeepsEveryLine)
{
    const std::wstring folder = temp_folder();
    settings_set_file_name(utf8(folder + L"\\corvanta.ini"));
    // The log's location follows the settings file set on the line before.
    const std::string log = history_log_file();
    const std::string header = std::string(history_log_header) + "\n";
    // First the current log is held open, then the .1 file. Both cases must keep every line.
    for (const char* held : {"", ".1"}) {
        for (const char* suffix : {"", ".1", ".2", ".3", ".rotating"})
            DeleteFileA((log + suffix).c_str());
        // The .1 file holds one record, at 1000 ms, which must stay the oldest line read back.
        win_driver::write(log + ".1", header + history_log_format({1000, HistoryKind::offset, HistorySource::nmea, 1, 0}) + "\n");
        std::string full = header;
        // Records from 2000 ms onward, 1000 ms apart, fill the log until it is within 100 bytes of
        // history_log_limit_bytes. The 20 appends below then push it past the limit and make it
        // rotate.
        for (std::int64_t ms = 2000; static_cast<long long>(full.size()) < history_log_limit_bytes - 100; ms += 1000)
            full += history_log_format({ms, HistoryKind::offset, HistorySource::pps, 2, 0}) + "\n";
        win_driver::write(log, full);
        const std::size_t before = history_log_read(log).size();
        // Read and write are shared but delete is not, so a rename of the held file fails while
        // the handle is open.
        HANDLE holder = CreateFileA((log + held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << held;
        for (int i = 0; i < 20; ++i)
            history_log_append({5000000000LL + i, HistoryKind::correction, HistorySource::pps, 3, -3});
        // All 20 lines must be readable while the rename fails. history_log_read over log includes
        // the .1 file, as the 1000 ms front record shows.
        EXPECT_EQ(history_log_read(log).size(), before + 20) << "held: log" << held;
        CloseHandle(holder);
        // This append comes after the handle is closed, so the rotation that was blocked can now
        // go ahead.
        history_log_append({6000000000LL, HistoryKind::correction, HistorySource::pps, 4, -4});
        const std::vector<HistoryRecord> read = history_log_read(log);
        EXPECT_EQ(read.size(), before + 21) << "held: log" << held;
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.front().unix_ms, 1000) << "held: log" << held;
        EXPECT_EQ(read.back().unix_ms, 6000000000LL) << "held: log" << held;
    }
    for (const char* suffix : {"", ".1", ".2", ".3", ".rotating"})
        DeleteFileA((log + suffix).c_str());
    RemoveDirectoryW(folder.c_str());
    // The default settings file is restored so later tests do not write into the removed folder.
    settings_set_file_name(settings_default_file_name);
}

// The Windows Time service's key as a test prefix holds it; whether the
// service runs is the one thing given, as the service manager would say.
TEST(WindowsTime, TheServiceThatSetsTheClockIsNamedWithItsSource)
{
    // The test writes the W32Time parameters in HKEY_LOCAL_MACHINE, so it runs only under Wine.
    if (!under_wine())
        GTEST_SKIP() << "it would rewrite the machine's time service settings";
    EXPECT_FALSE(windows_time_running()) << "Wine has no Windows Time service";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const struct {
        const wchar_t* type;
        const wchar_t* server;
        bool running;
        // The expected text is part of the service's description; a null entry means
        // windows_time_text must return an empty string.
        const char* expected;  // in the text; null: no text
    } cases[] = {
        {L"NTP", L"time.example.org,0x9 backup.example.org,0x9", true, "from time.example.org,"},
        {L"NT5DS", L"time.windows.com,0x9", true, "from the domain's time,"},
        {L"AllSync", L"ntp.example.net", true, "from the domain's time or ntp.example.net,"},
        {L"NTP", nullptr, true, "from its own source,"},
        {L"NoSync", L"time.example.org,0x9", true, nullptr},
        {L"NTP", L"time.example.org,0x9", false, nullptr},
    };
    for (const auto& c : cases) {
        RegSetValueExW(key, L"Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.type),
                       static_cast<DWORD>((lstrlenW(c.type) + 1) * sizeof(wchar_t)));
        // A null server deletes the value, so a case does not see the server left by the row
        // before.
        if (c.server != nullptr)
            RegSetValueExW(key, L"NtpServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.server),
                           static_cast<DWORD>((lstrlenW(c.server) + 1) * sizeof(wchar_t)));
        else
            RegDeleteValueW(key, L"NtpServer");
        // Whether the service runs is passed in. Everything else is read by windows_time_setup
        // from the registry written above.
        const std::string text = windows_time_text(windows_time_setup(c.running));
        if (c.expected == nullptr) {
            EXPECT_EQ(text, "") << utf8(c.type) << (c.running ? " running" : " stopped");
        } else {
            EXPECT_NE(text.find("Windows Time service also sets this clock"), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        }
    }
    RegCloseKey(key);
    // Removes the Parameters key written by the test.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters");
}

}  // namespace
