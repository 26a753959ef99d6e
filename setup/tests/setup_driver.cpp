// setup_driver: runs the real QuorvelInstaller2.exe, reads its captions and
// clicks its buttons like a user, and checks what it leaves on disk and in
// the registry. Texts are compared in UTF-8, whatever the system's code page.
// Usage: setup_driver INSTALLER SCENARIO [english|russian]
#include "win_driver.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace win_driver;

// Key under HKEY_LOCAL_MACHINE where the installer registers its uninstall entry; the scenarios
// check it for display values and for whether it is present or gone. A full install checks the
// values there and removal after uninstall, while a cancel in the final second expects it to stay.
const char* const uninstall_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta";
// Its default value must name the installed program and its Path value the bin folder; the
// uninstaller must remove the whole key.
const char* const app_paths_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvanta.exe";
// Read in HKEY_CURRENT_USER only. The installer's autorun value appears there only after Finish
// with autorun checked, and holds the program's quoted path.
const char* const run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Read in both hives by shell_folder, and written in HKEY_CURRENT_USER only by set_shell_folder.
// The installer takes its desktop and programs folders from these values, so rewriting them
// redirects or removes those targets.
const char* const shell_folders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The values index Wizard::pages in wizard order. page_count sizes that array and is also the
// number of pages start() requires to be found.
enum Page { welcome, license, destination, start_menu, ready, installing, finish, page_count };

// The installer's process, the wizard's top-level dialog, and each page's dialog. The buttons Next
// (1001), Back (1005) and Cancel/Finish (2) are children of frame, not of the pages. Copying is
// deleted because the destructor closes the process handles, and two copies would close them
// twice.
struct Wizard {
    PROCESS_INFORMATION process{};
    HWND frame = nullptr;
    HWND pages[page_count] = {};

    Wizard() = default;
    Wizard(const Wizard&) = delete;
    Wizard& operator=(const Wizard&) = delete;
    // A scenario that stopped early leaves no installer running into the next.
    ~Wizard()
    {
        // Null when CreateProcessA failed, so there is nothing to end or close.
        if (process.hProcess == nullptr)
            return;
        // A zero timeout only polls. A process still running is ended with code 1 before its
        // handles are closed.
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
};

// Each page is known by a control only it has.
BOOL CALLBACK find_pages(HWND child, LPARAM data)
{
    // The Wizard that start() passes through EnumChildWindows. find_pages fills its pages array in
    // place.
    auto* wizard = reinterpret_cast<Wizard*>(data);
    // EnumChildWindows visits every descendant, including each page's own controls. Only dialogs
    // whose parent is the frame itself count as pages.
    if (!is_dialog(child) || GetParent(child) != wizard->frame)
        return TRUE;
    // Each page's marking control ID. The loop does not stop at a match, so a dialog holding
    // several of these IDs would fill several slots, and a later dialog matching the same ID would
    // replace an earlier one.
    const struct {
        int id;
        Page page;
    } marks[] = {{1003, welcome}, {1000, license}, {1024, destination}, {1025, start_menu},
                 {1018, ready},   {1002, installing}, {1020, finish}};
    for (const auto& mark : marks)
        if (GetDlgItem(child, mark.id) != nullptr)
            wizard->pages[mark.page] = child;
    return TRUE;
}

// In and out data for find_frame: the installer's process ID to match, and the window found, which
// starts as null.
struct FrameSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK find_frame(HWND window, LPARAM data)
{
    // Gives back the FrameSearch that start() passed to EnumWindows.
    auto* s = reinterpret_cast<FrameSearch*>(data);
    DWORD owner_process = 0;
    GetWindowThreadProcessId(window, &owner_process);
    // The window must belong to the installer's process, be a visible dialog and have no owner.
    // Message boxes owned by the frame fail the owner test, so only the wizard itself is taken.
    if (owner_process == s->process && is_dialog(window) && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == nullptr) {
        s->found = window;
        // FALSE stops EnumWindows at the first match.
        return FALSE;
    }
    return TRUE;
}

// The installer started and its wizard up with its seven pages; a failure is
// recorded, and the scenario can only stop.
bool start(Wizard& wizard, const std::string& installer)
{
    // No startup fields are set beyond the size, so the installer starts with default window
    // placement.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The path is quoted so that blanks in it do not split the command line. CreateProcessA may
    // write into its command buffer, hence the non-const data() of a local string.
    std::string command = "\"" + installer + "\"";
    // The handles land in wizard.process, so the Wizard's destructor ends and closes the installer
    // even if the scenario stops here.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &wizard.process)) {
        // GetLastError is read inside the message so the failing call's code is reported.
        check(false, "the installer " + installer + " starts (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    // Each try searches all top-level windows again, because the wizard appears some time after
    // the process starts. The search gives up after 30000 ms.
    const bool framed = eventually([&] {
        FrameSearch s{wizard.process.dwProcessId, nullptr};
        EnumWindows(find_frame, reinterpret_cast<LPARAM>(&s));
        wizard.frame = s.found;
        return wizard.frame != nullptr;
    }, 30000);
    check(framed, "the wizard's window appears");
    if (!framed)
        return false;
    // The pages exist as children once the frame is shown, so one pass over its descendants is
    // enough.
    EnumChildWindows(wizard.frame, find_pages, reinterpret_cast<LPARAM>(&wizard));
    int found = 0;
    // Counts filled slots. For example, if six of seven pages were matched, found is 6 and the
    // check fails with "(6 found)".
    for (HWND page : wizard.pages)
        found += page != nullptr;
    check(found == page_count, "the wizard has its seven pages (" + std::to_string(found) + " found)");
    return found == page_count;
}

// The UTF-8 text of the control with this ID inside window. It is read through text_of, so
// non-ANSI captions compare as UTF-8 strings.
std::string item(HWND window, int id)
{
    return text_of(GetDlgItem(window, id));
}

bool visible(HWND window, int id)
{
    return IsWindowVisible(GetDlgItem(window, id)) != FALSE;
}

bool enabled(HWND window, int id)
{
    return IsWindowEnabled(GetDlgItem(window, id)) != FALSE;
}

// Only BST_CHECKED counts. An indeterminate box reads as unchecked.
bool checked(HWND window, int id)
{
    return SendDlgItemMessageA(window, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Clicks only when the state differs, so the installer's own click handling runs, such as enabling
// or disabling other controls. Setting the state directly would not trigger it. SendMessageA waits
// until the click is handled.
void set_check(HWND window, int id, bool on)
{
    if (checked(window, id) != on)
        SendMessageA(GetDlgItem(window, id), BM_CLICK, 0, 0);
}

// Sent as a wide WM_SETTEXT so a folder name outside the ANSI code page reaches the control
// intact. The call is synchronous, and an edit control reports the change to its page before it
// returns. The free-space checks read the page right after this call and rely on that.
void set_item(HWND window, int id, const std::string& text)
{
    SendDlgItemMessageW(window, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(to_wide(text).c_str()));
}

// Posted, not sent. A click may open a modal message box or start long work, and a sent message
// would block the driver until that ends. Callers therefore wait for the result with
// wait_for_title, eventually or answer_message_box.
void click(HWND window, int id)
{
    PostMessageA(GetDlgItem(window, id), BM_CLICK, 0, 0);
}

// The frame's caption changes with each page, so it serves as the sign of the current page. The
// default wait is 20 s.
bool wait_for_title(const Wizard& wizard, const std::string& title, int seconds = 20)
{
    return eventually([&] { return text_of(wizard.frame) == title; }, seconds * 1000);
}

// Next (or Back) clicked, and the page of that title reached.
bool step(const Wizard& wizard, int button, const std::string& title)
{
    // On a failed step the message shows the title actually reached. Scenarios mostly go on after
    // a failed step, and the failure stays recorded by check.
    click(wizard.frame, button);
    const bool reached = wait_for_title(wizard, title);
    check(reached, "reached \"" + title + "\" (title now \"" + text_of(wizard.frame) + "\")");
    return reached;
}

// Waits up to 20 s. A process still running gives false without being ended; the Wizard's
// destructor ends it later.
bool ends_with_code_0(const Wizard& wizard)
{
    if (WaitForSingleObject(wizard.process.hProcess, 20000) != WAIT_OBJECT_0)
        return false;
    // Starts at 1 so that a value GetExitCodeProcess leaves unwritten is not taken as success.
    DWORD code = 1;
    GetExitCodeProcess(wizard.process.hProcess, &code);
    return code == 0;
}

// The value name in the Shell Folders key of the given hive, such as "Programs" or "Common
// Desktop".
std::string shell_folder(HKEY hive, const char* name)
{
    return registry_string(hive, shell_folders, name);
}

// The path list the installer carries, read from its own resource.
std::string payload_list(const std::string& installer)
{
    // Loaded as a data file, so its resources can be read without running any of the installer's
    // code. If loading fails the list is empty, lines_of gives no lines, and check_payload then
    // finds nothing wrong.
    HMODULE module = LoadLibraryExW(to_wide(installer).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return "";
    std::string list;
    // Resource 146 is looked up under the string type name "RT_RCDATA", not the predefined numeric
    // type. Its bytes are copied by size, since nothing shows they end in a NUL. The copy is made
    // before FreeLibrary releases the module's memory.
    if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(146), "RT_RCDATA"))
        list.assign(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
    FreeLibrary(module);
    return list;
}

// Splits at each CRLF. Text after the last CRLF is not returned: "a\r\nb\r\n" gives {"a", "b"},
// while "a\r\nb" gives only {"a"}.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Empty fields mean the shortcut could not be created or read.
struct Link {
    std::string target, directory, description;
};

// Needs COM initialized on the calling thread, which is why its callers wrap it in CoInitialize
// and CoUninitialize. Any failure before Load returns the empty Link.
Link read_link(const std::string& path)
{
    Link link;
    IShellLinkW* shell = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell))))
        return link;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(to_wide(path).c_str(), STGM_READ))) {
        // One buffer serves all three reads. Each call overwrites it before its text is copied
        // out.
        wchar_t text[MAX_PATH] = L"";
        // By its items, as the shell resolves it: Wine's GetPath answers the
        // link's ANSI path, which loses a name outside the ANSI code page.
        PIDLIST_ABSOLUTE items = nullptr;
        // GetPath is the fallback when the link has no item list or that list gives no file-system
        // path.
        if (FAILED(shell->GetIDList(&items)) || items == nullptr || !SHGetPathFromIDListW(items, text))
            shell->GetPath(text, MAX_PATH, nullptr, 0);
        // Runs even when items is null, for which CoTaskMemFree does nothing.
        CoTaskMemFree(items);
        link.target = to_utf8(text);
        shell->GetWorkingDirectory(text, MAX_PATH);
        link.directory = to_utf8(text);
        shell->GetDescription(text, MAX_PATH);
        link.description = to_utf8(text);
    }
    // Null when QueryInterface failed, in which case only the shell link is released.
    if (file != nullptr)
        file->Release();
    shell->Release();
    return link;
}

// All three fields must match exactly. The message shows what the link actually holds, so a
// mismatch can be told apart at a glance.
void check_link(const std::string& path, const std::string& target, const std::string& base,
                const std::string& description)
{
    const Link link = read_link(path);
    check(link.target == target && link.directory == base && link.description == description,
          path + " -> " + link.target + " in " + link.directory + " (" + link.description + ")");
}

// The driver's own copy stands in for the program the Finish page launches:
// it notes that it ran.
bool standing_in_for_program()
{
    // Checked against the 13 characters of "\corvanta.exe": 1 backslash, 8 letters and 4 for
    // ".exe". A shorter path cannot match, which is what the size test rules out.
    const std::string path = to_utf8(own_module_path());
    if (path.size() < 13 || lstrcmpiA(path.c_str() + path.size() - 13, "\\corvanta.exe") != 0)
        return false;
    // For example, running as "C:\Apps\bin\corvanta.exe" writes "C:\Apps\bin\launched.txt" holding
    // the exact command line. The scenarios then compare it with the quoted program path.
    write(path.substr(0, path.rfind('\\') + 1) + "launched.txt", to_utf8(GetCommandLineW()));
    return true;
}

// The running archiver of the installer, opened to be waited for; null when
// none runs.
HANDLE archiver_process()
{
    // Takes a snapshot of all processes and scans it for the archiver's name, compared without
    // regard to case.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE found = nullptr;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // Stops at the first match it could open. A match that OpenProcess refuses leaves found null,
    // and the scan goes on.
    for (BOOL more = Process32First(snapshot, &entry); more && found == nullptr; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, "7za.exe") == 0)
            found = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// Every level of an absolute path.
void create_folders(const std::string& path)
{
    // The search starts at index 3 to skip the drive root. For "C:\Moved Menu\Programs\Tools" it
    // makes "C:\Moved Menu", then "C:\Moved Menu\Programs", then the whole path. Levels that
    // already exist make CreateDirectoryW fail, and that result is ignored.
    for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryW(to_wide(path.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(to_wide(path).c_str(), nullptr);
}

// Writes only the current user's Shell Folders key. An empty path deletes the value, so the
// installer finds no such folder.
void set_shell_folder(const char* name, const std::string& path)
{
    HKEY key;
    RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(shell_folders).c_str(), 0, KEY_WRITE, &key);
    const std::wstring wide = to_wide(path);
    if (path.empty())
        RegDeleteValueW(key, to_wide(name).c_str());
    else
        RegSetValueExW(key, to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// A payload made for tests may lack the program, and with it the service.
bool payload_has_program(const std::string& installer)
{
    // Searches the list for the program's line together with its CRLF.
    return payload_list(installer).find("bin\\corvanta.exe\r\n") != std::string::npos;
}

// The state of Corvanta Time Service (SERVICE_RUNNING...), or 0 when it is
// not installed.
DWORD clock_service_state()
{
    // 0 is none of the SERVICE_* states. It stands for a service that is missing or cannot be
    // queried, and also for a service manager that cannot be opened.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, L"CorvantaTime", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    const DWORD state = service != nullptr && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    if (service != nullptr)
        CloseServiceHandle(service);
    if (manager != nullptr)
        CloseServiceHandle(manager);
    return state;
}

// Stopped, so that this driver may stand in for the program it runs.
void stop_clock_service()
{
    // Only connect and stop rights are asked for. The stop request's result is not read; the wait
    // at the end shows whether it worked.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, L"CorvantaTime", SERVICE_STOP) : nullptr;
    SERVICE_STATUS status{};
    if (service != nullptr) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(service);
    }
    if (manager != nullptr)
        CloseServiceHandle(manager);
    // Waits up to 10 s for SERVICE_STOPPED. A missing service reads as 0, never as stopped, so in
    // that case the whole 10 s pass.
    eventually([] { return clock_service_state() == SERVICE_STOPPED; }, 10000);
}

// The program's file replaced by this driver's, once the stopped service's
// process has let go of it.
bool stand_in_for(const std::string& program)
{
    // Retried for up to 10 s because the stopped service's process may still hold the file. FALSE
    // lets the copy overwrite the installed program.
    return eventually([&] { return CopyFileW(own_module_path().c_str(), to_wide(program).c_str(), FALSE) != FALSE; },
                      10000);
}

// ---- Scenarios

const std::string english_title = "Corvanta Setup - ";

// Titles, buttons and texts of every page in English, the moves of Next and
// Back, and Cancel's confirmation.
void pages_in_english(const std::string& installer)
{
    // The Wizard's destructor ends the installer if any check below leaves it running.
    Wizard w;
    if (!start(w, installer))
        return;
    check(text_of(w.frame) == english_title + "Welcome", "title: " + text_of(w.frame));
    // The language list on Welcome must hold exactly two entries with the first one selected.
    check(SendDlgItemMessageA(w.pages[welcome], 1003, CB_GETCURSEL, 0, 0) == 0 &&
              SendDlgItemMessageA(w.pages[welcome], 1003, CB_GETCOUNT, 0, 0) == 2,
          "English preselected of English and Russian");
    // These buttons belong to the frame, so they are read there: Back hidden, Next shown.
    check(!visible(w.frame, 1005) && visible(w.frame, 1001) && item(w.frame, 1001) == "&Next>" &&
              item(w.frame, 2) == "C&ancel",
          "Welcome: no Back; &Next> and C&ancel");
    check(item(w.pages[welcome], 1006) == "This wizard will guide you through the installation of Corvanta." &&
              item(w.pages[welcome], 1004) == "Language",
          "Welcome texts");

    // Next, then Back, then Next again checks that Back returns to the page before and that the
    // page can be left once more.
    step(w, 1001, english_title + "License Agreement");
    check(item(w.frame, 1001) == "I &Agree" && visible(w.frame, 1005), "License: I &Agree, Back shown");
    check(item(w.pages[license], 1000).rfind("Corvanta (\"the Software\")", 0) == 0, "the English licence");
    step(w, 1005, english_title + "Welcome");
    step(w, 1001, english_title + "License Agreement");
    step(w, 1001, english_title + "Select Destination Directory");
    check(item(w.frame, 1001) == "&Next>", "Destination: &Next>");
    const std::string folder = item(w.pages[destination], 1024);
    check(folder == "C:\\Program Files\\Corvanta", "default folder: " + folder);
    const std::string free_line = item(w.pages[destination], 1012);
    // In English the free-space figure uses a decimal point, has no comma and ends with a period.
    // The Russian check below expects a comma.
    check(free_line.rfind("Free space on a disk  C: ", 0) == 0 && free_line.find('.') != std::string::npos &&
              free_line.find(',') == std::string::npos && free_line.back() == '.',
          "free space with a decimal point: " + free_line);
    check(item(w.pages[destination], 1013) == "Requirements to install program: 11 Mb.",
          "requirement: " + item(w.pages[destination], 1013));
    // Wine's Z: is the Unix root, another volume than C:.
    set_item(w.pages[destination], 1024, "Z:\\Apps");
    const std::string other_line = item(w.pages[destination], 1012);
    check(other_line.rfind("Free space on a disk  Z: ", 0) == 0, "another drive's figures: " + other_line);
    // A drive that does not exist must leave the Z: figures in place, not clear or alter them.
    set_item(w.pages[destination], 1024, "Q:\\Nowhere\\Corvanta");
    check(item(w.pages[destination], 1012) == other_line, "a drive that does not exist keeps the last figures");
    // The "By default" button is clicked by a posted message, so the folder's return to its
    // default is polled rather than read at once.
    click(w.pages[destination], 1008);
    check(eventually([&] { return item(w.pages[destination], 1024) == folder; }), "By default restores the folder");
    step(w, 1005, english_title + "License Agreement");
    step(w, 1001, english_title + "Select Destination Directory");

    step(w, 1001, english_title + "Select Start Menu Folder and icons");
    HWND menu = w.pages[start_menu];
    // The defaults: Start Menu folder (1023) and desktop icon (1009) checked, current user (1014)
    // chosen over all users (1015).
    check(checked(menu, 1023) && checked(menu, 1009) && checked(menu, 1014) && !checked(menu, 1015),
          "Start Menu: folder, desktop icon, current user");
    check(item(menu, 1025) == "Corvanta", "folder name Corvanta");
    // The page may react to the click after it returns, so the enabled states are polled with
    // eventually.
    set_check(menu, 1023, false);
    check(eventually([&] { return !enabled(menu, 1014) && !enabled(menu, 1015) && !enabled(menu, 1025); }),
          "unchecking disables the choices");
    set_check(menu, 1023, true);
    check(eventually([&] { return enabled(menu, 1014) && enabled(menu, 1015) && enabled(menu, 1025); }),
          "checking enables them");
    // A blank and a percent sign in the group name must reach the summary unchanged.
    set_item(menu, 1025, "GPS 100% Tools");

    step(w, 1001, english_title + "Ready to install");
    check(item(w.frame, 1001) == "&Install" && visible(w.frame, 1005), "Ready: &Install, Back shown");
    const std::string summary = item(w.pages[ready], 1012);
    // The whole summary must match exactly, CRLFs included. It carries the default folder, the
    // group typed above, "For current user", and the desktop task.
    const std::string expected = "Destination Directory:\r\nC:\\Program Files\\Corvanta\r\n"
                                 "\r\nStart Menu Folder (For current user): GPS 100% Tools\r\n"
                                 "\r\nAdditional tasks: Create a desktop icon.\r\n";
    check(summary == expected, "summary:\n" + summary);
    // Back and Next around Ready show that the summary page can be reached again.
    step(w, 1005, english_title + "Select Start Menu Folder and icons");
    step(w, 1001, english_title + "Ready to install");

    // Cancel asks; answering Cancel stays.
    click(w.frame, 2);
    // answer_message_box fills caption through its last argument, and returns the box's text after
    // pressing the given button.
    std::string caption;
    const std::string question = answer_message_box("", nullptr, w.frame, IDCANCEL, &caption);
    check(question == "Setup is not complete.\n\rYou really want to exit Setup?" && caption == "Warning",
          "Cancel asks: " + caption + ": " + question);
    // IsWindow confirms the frame still exists after Cancel was answered.
    check(text_of(w.frame) == english_title + "Ready to install" && IsWindow(w.frame), "and Cancel stays");
    // The close box asks the same; OK ends the program with nothing written.
    PostMessageA(w.frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    check(answer_message_box("", nullptr, w.frame, IDOK) == question, "the close box asks the same");
    check(ends_with_code_0(w), "OK ends the wizard with code 0");
    // Nothing is written before Install, so neither the folder nor a settings backup may exist.
    check(!exists("C:\\Program Files\\Corvanta") && !exists("C:\\Program Files\\Corvanta\\bin\\corvanta.ini.bak"),
          "nothing was written");
}

// Switching languages re-captions every page; switching back restores them.
void language_switch(const std::string& installer, bool starts_russian)
{
    // Whether Russian is preselected depends on how the driver was started; starts_russian comes
    // from the command line.
    Wizard w;
    if (!start(w, installer))
        return;
    const std::string russian_title = "Установка Corvanta - Добро пожаловать";
    check(SendDlgItemMessageA(w.pages[welcome], 1003, CB_GETCURSEL, 0, 0) == (starts_russian ? 1 : 0),
          std::string("the thread locale preselects ") + (starts_russian ? "Russian" : "English"));
    check(text_of(w.frame) == (starts_russian ? russian_title : english_title + "Welcome"),
          "title: " + text_of(w.frame));

    HWND list = GetDlgItem(w.pages[welcome], 1003);
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would
    // send is sent by hand. Both messages are synchronous, so the captions have changed by the
    // time choose returns.
    const auto choose = [&](int index) {
        SendMessageA(list, CB_SETCURSEL, index, 0);
        SendMessageA(w.pages[welcome], WM_COMMAND, MAKEWPARAM(1003, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    };
    choose(1);
    check(text_of(w.frame) == russian_title, "Russian title: " + text_of(w.frame));
    check(item(w.frame, 1001) == "Да&лее>" && item(w.frame, 2) == "Отмена" && item(w.frame, 1005) == "<&Назад",
          "Russian buttons");
    check(item(w.pages[welcome], 1004) == "Язык", "Russian label");
    // Pages not yet shown, such as License, Start Menu and Finish, are checked as well: a switch
    // must re-caption every page, not only the visible one.
    check(item(w.pages[license], 1000).rfind("Corvanta (\"Программа\")", 0) == 0, "the Russian licence");
    check(item(w.pages[start_menu], 1015) == "Для всех пользоватей", "Russian Start Menu page");
    check(item(w.pages[finish], 1020) == "Запустить Corvanta прямо сейчас", "Russian Finish page");
    const std::string free_line = item(w.pages[destination], 1012);
    // In Russian the free-space figure uses a decimal comma.
    check(free_line.rfind("Свободное место на диске  C: ", 0) == 0 && free_line.find(',') != std::string::npos,
          "free space with a decimal comma: " + free_line);
    check(item(w.pages[destination], 1013) == "Необходимо для установки программы: 11 Мб.",
          "Russian requirement: " + item(w.pages[destination], 1013));
    // Titles from License to Ready, in wizard order. The Back loop below walks them in reverse.
    const char* const russian_pages[] = {"Установка Corvanta - Лицензионное соглашение",
                                         "Установка Corvanta - Выбор каталога для установки",
                                         "Установка Corvanta - Создание группы и иконок",
                                         "Установка Corvanta - Начало копирования файлов на жесткий диск"};
    step(w, 1001, russian_pages[0]);
    check(item(w.frame, 1001) == "Согласен", "Russian I Agree");
    step(w, 1001, russian_pages[1]);
    step(w, 1001, russian_pages[2]);
    step(w, 1001, russian_pages[3]);
    check(item(w.frame, 1001) == "&Установить", "Russian Install");
    check(item(w.pages[ready], 1012).rfind("Папка для установки программы:\r\n", 0) == 0, "Russian summary");
    // Back page by page to the Welcome page.
    for (int page = 2; page >= 0; --page)
        step(w, 1005, russian_pages[page]);
    step(w, 1005, russian_title);

    // Index 0 is English. Every caption checked in Russian must come back in English.
    choose(0);
    check(text_of(w.frame) == english_title + "Welcome", "English title again");
    check(item(w.frame, 1001) == "&Next>" && item(w.frame, 2) == "C&ancel" && item(w.frame, 1005) == "<&Back",
          "English buttons again");
    check(item(w.pages[welcome], 1004) == "Language" &&
              item(w.pages[destination], 1012).rfind("Free space on a disk  C: ", 0) == 0 &&
              item(w.pages[finish], 1020) == "Launch Corvanta Now",
          "English texts again");
    // Closing and confirming with OK ends the installer without installing.
    PostMessageA(w.frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    answer_message_box("", nullptr, w.frame, IDOK);
    check(ends_with_code_0(w), "the wizard ends with code 0");
}

// Defaults are current user, desktop icon and Start Menu folder on, and group "Corvanta".
// hold_mutex makes the driver hold the named mutex when Install is clicked, as a running copy of
// the program would.
struct InstallChoices {
    std::string folder;          // destination, without trailing backslash
    std::string group = "Corvanta";
    bool all_users = false;
    bool desktop = true;
    bool start_menu = true;
    bool hold_mutex = false;     // a running copy of the program at Install
};

// From Welcome to the Installing page with these choices.
bool walk_to_install(Wizard& w, const std::string& installer, const InstallChoices& choices)
{
    if (!start(w, installer))
        return false;
    step(w, 1001, english_title + "License Agreement");
    step(w, 1001, english_title + "Select Destination Directory");
    // The folder is typed on the Destination page. Its Next then accepts whatever is there.
    set_item(w.pages[destination], 1024, choices.folder);
    step(w, 1001, english_title + "Select Start Menu Folder and icons");
    HWND menu = w.pages[start_menu];
    set_check(menu, 1023, choices.start_menu);
    set_check(menu, 1009, choices.desktop);
    // A click on the all-users radio button. Current user is already selected by default, so
    // nothing is clicked otherwise.
    if (choices.all_users)
        SendMessageA(GetDlgItem(menu, 1015), BM_CLICK, 0, 0);
    // The group name is set even when the Start Menu folder is off, which leaves the field
    // disabled.
    set_item(menu, 1025, choices.group);
    step(w, 1001, english_title + "Ready to install");

    // Created only now, just before Install, so that only the Install click meets it.
    HANDLE mutex = choices.hold_mutex ? CreateMutexA(nullptr, FALSE, "MutexCorvanta") : nullptr;
    if (mutex != nullptr) {
        click(w.frame, 1001);
        std::string caption;
        // OK is answered first. While the mutex is held the installer must ask again, and that
        // second box is answered with Cancel.
        const std::string first = answer_message_box("", nullptr, w.frame, IDOK, &caption);
        check(first == "Setup has detected that Corvanta is currently running.\n\rPlease close all instances of it "
                       "now, then click OK to continue, or Cancel to exit." &&
                  caption == "Corvanta Setup",
              "a running copy is reported: " + first);
        check(answer_message_box("", nullptr, w.frame, IDCANCEL) == first, "OK asks again while it runs");
        // Time for a wrong move to show: nothing is to happen.
        Sleep(300);
        check(text_of(w.frame) == english_title + "Ready to install", "Cancel stays on the Ready page");
        check(!exists(choices.folder), "and nothing is installed");
        // Closing the driver's only handle releases the mutex, so the Install click that follows
        // goes through.
        CloseHandle(mutex);
    }
    click(w.frame, 1001);
    const bool installing = wait_for_title(w, english_title + "Installing");
    check(installing, "the installation starts");
    // While installing, Next and Back are hidden and only Cancel stays visible.
    check(!visible(w.frame, 1001) && !visible(w.frame, 1005) && visible(w.frame, 2), "only Cancel is shown");
    return installing;
}

// A longer default than a page step, because unpacking and installing come before this page.
bool wait_for_finish(const Wizard& w, int seconds = 60)
{
    return wait_for_title(w, english_title + "Install complete", seconds);
}

// Each listed path is tested under base. With present false the check expects every path removed.
// Mismatches are counted, and the first one is reported.
void check_payload(const std::string& installer, const std::string& base, bool present)
{
    int wrong = 0;
    std::string first_wrong;
    for (const std::string& line : lines_of(payload_list(installer))) {
        // ++wrong == 1 is true only for the first mismatch, so first_wrong keeps that one.
        if (exists(base + line) != present && ++wrong == 1)
            first_wrong = line;
    }
    check(wrong == 0, std::string(present ? "every payload path is installed" : "no payload path is left") +
                          (wrong ? " (" + std::to_string(wrong) + " wrong, first " + first_wrong + ")" : ""));
}

// Runs the installed uninstaller and checks that nothing is left.
void uninstall(const std::string& base, const std::vector<std::string>& shortcuts, const std::string& keep)
{
    // start_uninstaller fills process and gives back the uninstaller's dialog, which may be null.
    PROCESS_INFORMATION process{};
    HWND dialog = start_uninstaller(base, process);
    check(process.hProcess != nullptr, "the installed uninstaller starts");
    check(dialog != nullptr, "its dialog appears");
    if (dialog == nullptr)
        return;
    // Posted so that the uninstaller's message box can then be answered by its caption.
    PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    const std::string result = answer_message_box("Uninstall Corvanta 1.0", dialog, nullptr, IDOK);
    check(result == "The program is removed completely!", "uninstalled: " + result);
    // Waits up to 20 s. The checks after it assume the uninstaller has ended.
    WaitForSingleObject(process.hProcess, 20000);
    for (const std::string& link : shortcuts)
        check(!exists(link), "removed: " + link);
    // All three registry entries must be gone. For the Run value, it is compared with the text
    // these checks take as an absent value.
    check(!registry_key_exists(HKEY_LOCAL_MACHINE, uninstall_key) &&
              !registry_key_exists(HKEY_LOCAL_MACHINE, app_paths_key) &&
              registry_string(HKEY_CURRENT_USER, run_key, "Corvanta") == "(missing)",
          "the three registry entries are gone");
    check(clock_service_state() == 0, "Corvanta Time Service is removed");
    // A running program cannot delete its own file, so uninstall.exe is only expected to go after
    // the uninstaller has ended. The check polls for up to 20 s.
    check(wait_until_gone(base + "uninstall.exe", 20), "uninstall.exe is deleted once it has ended");
    // With no kept file, the folder must be gone. base "C:\Apps\Corvanta\" gives the folder
    // "C:\Apps\Corvanta".
    if (keep.empty())
        check(wait_until_gone(base.substr(0, base.size() - 1), 20), "and the emptied folder");
    else
        check(exists(keep) && exists(base + "bin") && !exists(base + "bin\\corvanta.chm"),
              "the user's file stays with its folder: " + keep);
}

// A full installation into a new nested folder with blanks, for the current
// user or for all users, then its removal by the installed uninstaller.
void full_install(const std::string& installer, bool all_users)
{
    InstallChoices choices;
    // New nested folders with blanks in their names, different for each mode.
    choices.folder = all_users ? "C:\\Shared Apps\\GPS Time\\Corvanta" : "C:\\My Apps\\GPS Tools\\Corvanta GPS";
    choices.all_users = all_users;
    // Only the current-user run holds the mutex, so the running-copy prompt is tested once.
    choices.hold_mutex = !all_users;
    const std::string programs = shell_folder(all_users ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                              all_users ? "Common Programs" : "Programs");
    const std::string desktop = shell_folder(all_users ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                             all_users ? "Common Desktop" : "Desktop");
    if (all_users) {
        // A group that already exists is reused.
        choices.group = "Existing Group";
        // Made beforehand, so the installer finds the group already there. The expected log still
        // lists the group's line below.
        CreateDirectoryA((programs + "\\Existing Group").c_str(), nullptr);
    }
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    check(wait_for_finish(w), "the Finish page follows");
    HWND page = w.pages[finish];
    // The former Cancel button now reads Finish, and Next and Back are hidden.
    check(item(w.frame, 2) == "Finish" && !visible(w.frame, 1001) && !visible(w.frame, 1005),
          "only the Finish button is shown");
    check(item(page, 1011) == "Corvanta was successfully installed." && item(page, 1010) == "Click Finish to complete Setup.",
          "Finish texts for a complete installation");
    // 1022 stays disabled and unchecked because there are no earlier settings to keep. Autorun
    // (1021) and launch (1020) are checked by default.
    check(!enabled(page, 1022) && !checked(page, 1022) && checked(page, 1021) && checked(page, 1020),
          "no earlier settings: that box unchecked and disabled; autorun and launch checked");

    const std::string base = choices.folder + "\\";
    check_payload(installer, base, true);
    // The archiver and the archive are temporary and must be gone after a complete installation.
    check(!exists(base + "7za.exe") && !exists(base + "data.7z"), "the archiver and the archive are removed");
    const std::string group = programs + "\\" + choices.group;
    // The log lists, in order: the payload, the log itself, the folder, the desktop link, the
    // group folder, then its three links.
    const std::string expected_log = payload_list(installer) + "uninstall.txt\r\n" + base + "\r\n" + desktop +
                                     "\\Corvanta.lnk\r\n" + group + "\r\n" + group + "\\Corvanta.lnk\r\n" + group +
                                     "\\Corvanta Help.lnk\r\n" + group + "\\Corvanta Home Page.lnk\r\n";
    const std::string log = read(base + "uninstall.txt");
    check(log == expected_log, "the log:\n" + log.substr(log.find("uninstall.txt\r\n")));
    const std::string program = base + "bin\\corvanta.exe";
    const std::string description = "Corvanta is time synchronizer by means GPS";
    // COM is needed only by read_link, for the checks up to CoUninitialize.
    CoInitialize(nullptr);
    check_link(desktop + "\\Corvanta.lnk", program, base, description);
    check_link(group + "\\Corvanta.lnk", program, base, description);
    check_link(group + "\\Corvanta Help.lnk", base + "bin\\corvanta.chm", base, "Corvanta 1.0 Help");
    check_link(group + "\\Corvanta Home Page.lnk", base + "corvanta.url", base, "Corvanta 1.0 Home page");
    CoUninitialize();

    // Each value expected in the uninstall key. UninstallString quotes the path, since the chosen
    // folders contain blanks.
    const struct {
        const char* name;
        std::string data;
    } values[] = {{"DisplayName", "Corvanta 1.0"},   {"DisplayIcon", program},
                  {"UninstallString", "\"" + base + "uninstall.exe\""}, {"DisplayVersion", "1.0"},
                  {"Publisher", "Quorvel (c)"},      {"URLInfoAbout", "https://corvanta.example/"}};
    for (const auto& value : values)
        check(registry_string(HKEY_LOCAL_MACHINE, uninstall_key, value.name) == value.data,
              std::string("Uninstall ") + value.name + " = " + registry_string(HKEY_LOCAL_MACHINE, uninstall_key, value.name));
    // A null name reads the key's default value.
    check(registry_string(HKEY_LOCAL_MACHINE, app_paths_key, nullptr) == program &&
              registry_string(HKEY_LOCAL_MACHINE, app_paths_key, "Path") == base + "bin",
          "App Paths: " + registry_string(HKEY_LOCAL_MACHINE, app_paths_key, nullptr) + "; Path " +
              registry_string(HKEY_LOCAL_MACHINE, app_paths_key, "Path"));
    // Nothing may be written to Run before Finish, even with autorun checked.
    check(registry_string(HKEY_CURRENT_USER, run_key, "Corvanta") == "(missing)", "no autorun before Finish");

    // The settings as shipped are read now, to compare them with the file after Finish.
    const std::string shipped = read(base + "bin\\corvanta.ini");
    // A payload without the program has no service, so in that case the check passes without
    // looking.
    check(!payload_has_program(installer) || clock_service_state() == SERVICE_RUNNING,
          "Corvanta Time Service is installed and running");
    wchar_t program_data[MAX_PATH] = L"";
    // The shared settings copy is expected under the ProgramData folder taken from the
    // environment.
    GetEnvironmentVariableW(L"ProgramData", program_data, MAX_PATH);
    check(!payload_has_program(installer) || read(to_utf8(program_data) + "\\Corvanta\\corvanta.ini") == shipped,
          "the service's shared settings are the shipped ones");
    // This driver stands in for the program that Finish launches.
    stop_clock_service();
    check(stand_in_for(program), "the driver stands in for the program");
    // Finish with autorun and launch still checked from the defaults.
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(registry_string(HKEY_CURRENT_USER, run_key, "Corvanta") == "\"" + program + "\"",
          "autorun value: " + registry_string(HKEY_CURRENT_USER, run_key, "Corvanta"));
    const std::string settings = read(base + "bin\\corvanta.ini");
    // The value changes in place without changing the file's length: "TRUE" followed by a blank
    // has the same 5 characters as "FALSE".
    check(settings.size() == shipped.size() && settings.find("\nauto_run=\"TRUE\" \r\n") != std::string::npos &&
              shipped.find("\nauto_run=\"FALSE\"\r\n") != std::string::npos,
          "auto_run switched on in place");
    // Its note is read once written whole: the stand-in shares no access while it writes.
    check(eventually([&] { return !read(base + "bin\\launched.txt").empty(); }, 10000), "the program was launched");
    check(read(base + "bin\\launched.txt") == "\"" + program + "\"", "with its quoted path");
    // The note is not in the log, so the uninstaller would leave it behind. It is deleted so that
    // the only extra file in bin is the user's.
    DeleteFileA((base + "bin\\launched.txt").c_str());

    // A file the installer never listed. The uninstaller must keep it, and with it bin and the
    // folder.
    write(base + "bin\\my notes.txt", "mine");
    uninstall(base,
              {desktop + "\\Corvanta.lnk", group + "\\Corvanta.lnk", group + "\\Corvanta Help.lnk",
               group + "\\Corvanta Home Page.lnk", group},
              base + "bin\\my notes.txt");
}

// The three ways to cancel during installation: the Cancel button, Esc, or Alt+F4.
enum class CancelWay { button, escape, alt_f4 };

// Cancel while the archiver runs, or in the last second before the Finish
// page: the installation is rolled back and reported as interrupted. Esc
// and Alt+F4 cancel as the button does; Enter before them, its Next button
// hidden, changes nothing.
void cancel(const std::string& installer, bool final_second, CancelWay way = CancelWay::button)
{
    InstallChoices choices;
    choices.folder = "C:\\Cancelled Apps\\Corvanta";
    // The parent is made beforehand so that, after a rollback, only the new folder is expected to
    // be gone.
    CreateDirectoryA("C:\\Cancelled Apps", nullptr);
    if (final_second) {
        // An existing folder with a file of its own stays.
        CreateDirectoryA(choices.folder.c_str(), nullptr);
        write(choices.folder + "\\readme of mine.txt", "mine");
    }
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    HWND page = w.pages[installing];
    bool reached = false;
    HANDLE archiver = nullptr;
    // Polls up to 1200 times with 5 ms pauses. The archiver is looked for only once the unpacking
    // text shows, and its handle is kept so the driver can later check that it ended.
    for (int i = 0; i < 1200 && !reached; ++i) {
        reached = final_second ? item(page, 1013) == "Removing temporality files..." &&
                                     SendDlgItemMessageA(page, 1002, PBM_GETPOS, 0, 0) >= 98
                               : item(page, 1013) == "Unpacking files..." && (archiver = archiver_process()) != nullptr;
        if (!reached)
            Sleep(5);
    }
    check(reached, final_second ? "the work has ended (progress at 98)" : "the archiver runs");
    // Enter is tried only before Esc and Alt+F4. With Next hidden and disabled it must not move
    // the wizard on; the one-second pause gives a wrong move time to show.
    if (way != CancelWay::button) {
        PostMessageA(w.frame, WM_KEYDOWN, VK_RETURN, 0x001C0001);
        PostMessageA(w.frame, WM_KEYUP, VK_RETURN, 0xC01C0001);
        Sleep(1000);
        check(text_of(w.frame) == english_title + "Installing" && !enabled(w.frame, 1001) && !enabled(w.frame, 1005),
              "Enter while unpacking stays on the Installing page (title now \"" + text_of(w.frame) + "\")");
    }
    if (way == CancelWay::escape) {
        PostMessageA(w.frame, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        PostMessageA(w.frame, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    } else if (way == CancelWay::alt_f4) {
        // The context bit says Alt is down.
        PostMessageA(w.frame, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
        PostMessageA(w.frame, WM_SYSKEYUP, VK_F4, 0xE03E0001);
    } else {
        click(w.frame, 2);
    }
    // A cancel at either moment must end on the Finish page, not close the wizard.
    check(wait_for_finish(w), "the cancel leads to the Finish page");
    if (archiver != nullptr) {
        // A zero timeout: the archiver must already have ended when the Finish page shows.
        check(WaitForSingleObject(archiver, 0) == WAIT_OBJECT_0, "the archiver has ended");
        CloseHandle(archiver);
    }
    HWND done = w.pages[finish];
    check(item(done, 1011) == "The wizard was interrupted before Corvanta could be completely installed." &&
              item(done, 1010) == "To install Corvanta at a later time, please run the installation again.",
          "interrupted texts");
    // After an interrupted installation, Finish offers no launch, autorun or settings choice.
    check(!enabled(done, 1020) && !enabled(done, 1021) && !enabled(done, 1022), "every option disabled");
    const std::string base = choices.folder + "\\";
    check_payload(installer, base, false);
    check(!exists(base + "7za.exe") && !exists(base + "data.7z") && !exists(base + "uninstall.txt"),
          "archiver, archive and log are gone");
    // In the final second the registration has already been written and stays, and the folder with
    // the user's file stays. A cancel during unpacking removes the new folder.
    if (final_second) {
        check(exists(base + "readme of mine.txt"), "the folder and its own file stay");
        check(registry_key_exists(HKEY_LOCAL_MACHINE, uninstall_key), "registry entries written before stay");
    } else {
        check(!exists(choices.folder) && exists("C:\\Cancelled Apps"), "the new folder is removed, its parent stays");
    }
    // The same button, now Finish, ends the wizard.
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(registry_string(HKEY_CURRENT_USER, run_key, "Corvanta") == "(missing)", "no autorun after a cancel");
}

// A cancel before the worker has written the log, over an earlier
// installation: the log comes from the installer's own list, the payload's
// paths go, the user's file and the earlier settings stay.
void early_cancel(const std::string& installer)
{
    InstallChoices choices;
    choices.folder = "C:\\Program Files\\Corvanta";
    choices.desktop = false;
    choices.start_menu = false;
    const std::string base = choices.folder + "\\";
    // Simulates an earlier installation: settings, a help file at a payload path, and a file of
    // the user's own.
    CreateDirectoryA(choices.folder.c_str(), nullptr);
    CreateDirectoryA((base + "bin").c_str(), nullptr);
    const std::string earlier = "# mine\r\nport=\"COM7\"\r\nauto_run=\"FALSE\"\r\n";
    write(base + "bin\\corvanta.ini", earlier);
    write(base + "bin\\corvanta.chm", "an earlier help file");
    write(base + "readme of mine.txt", "mine");
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    // The worker waits half a second before it writes anything.
    check(!exists(base + "uninstall.txt") && !exists(base + "7za.exe"), "nothing written yet");
    // Cancelled right after Install, before the worker has written anything.
    click(w.frame, 2);
    check(wait_for_finish(w), "the cancel leads to the Finish page");
    check(item(w.pages[finish], 1011) == "The wizard was interrupted before Corvanta could be completely installed.",
          "interrupted texts");
    check(!exists(base + "uninstall.txt") && !exists(base + "7za.exe") && !exists(base + "data.7z"),
          "no log, archiver or archive");
    // The help file is listed in the payload, so it is removed even though the earlier
    // installation left it.
    check(!exists(base + "bin\\corvanta.chm"), "a payload path is removed");
    check(exists(base + "readme of mine.txt"), "the user's file stays");
    // The earlier settings must be restored unchanged, with no backup left beside them.
    check(read(base + "bin\\corvanta.ini") == earlier && !exists(base + "bin\\corvanta.ini.bak"),
          "the earlier settings are back in place");
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(read(base + "bin\\corvanta.ini") == earlier, "and stay after Finish");
}

// An installation that fails at its very end (-8, the archive held open)
// over earlier settings, then a good one: the earlier settings are in place.
void settings_after_failure(const std::string& installer)
{
    InstallChoices choices;
    choices.folder = "C:\\Program Files\\Corvanta";
    choices.desktop = false;
    choices.start_menu = false;
    const std::string base = choices.folder + "\\";
    CreateDirectoryA(choices.folder.c_str(), nullptr);
    CreateDirectoryA((base + "bin").c_str(), nullptr);
    const std::string earlier = "# mine\r\nport=\"COM7\"\r\nbaud=\"4800\"\r\nauto_run=\"FALSE\"\r\n";
    write(base + "bin\\corvanta.ini", earlier);
    {
        Wizard w;
        if (!walk_to_install(w, installer, choices))
            return;
        HANDLE held = INVALID_HANDLE_VALUE;
        // Tries up to 1200 times. The archive is opened once the unpacking text shows; the pause
        // happens only while the text is not yet there.
        for (int i = 0; i < 1200 && held == INVALID_HANDLE_VALUE; ++i) {
            if (item(w.pages[installing], 1013) == "Unpacking files...")
                // Readable for the archiver, not deletable for the installer.
                held = CreateFileA((base + "data.7z").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   0, nullptr);
            else
                Sleep(5);
        }
        check(held != INVALID_HANDLE_VALUE, "the archive is held open while it is unpacked");
        check(wait_for_finish(w), "the Finish page follows");
        // Closed only after the Finish page, so the archive is still there for the check below.
        CloseHandle(held);
        HWND page = w.pages[finish];
        check(item(page, 1011).rfind("Corvanta was not completely installed.\r\n", 0) == 0 &&
                  item(page, 1011).find("data.7z cannot be removed") != std::string::npos,
              "not-complete texts name the file: " + item(page, 1011));
        check(exists(base + "data.7z") && !exists(base + "7za.exe"), "the archive stays, the archiver is gone");
        check(registry_key_exists(HKEY_LOCAL_MACHINE, uninstall_key), "the program was registered");
        check(read(base + "bin\\corvanta.ini") == earlier && !exists(base + "bin\\corvanta.ini.bak"),
              "the earlier settings are back in place at once");
        // Autorun is unchecked, so this run writes no Run value.
        set_check(page, 1021, false);
        click(w.frame, 2);
        check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    }
    // A second, good installation into the same folder. The earlier settings restored by the first
    // run are what it backs up.
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    check(wait_for_finish(w), "the second installation reaches the Finish page");
    HWND page = w.pages[finish];
    check(item(page, 1011) == "Corvanta was successfully installed.", "and is complete");
    check(read(base + "bin\\corvanta.ini.bak") == earlier, "its backup holds the earlier settings");
    // Keeping the earlier settings puts them back at Finish. Launch and autorun are off, so
    // nothing else runs.
    set_check(page, 1022, true);
    set_check(page, 1021, false);
    set_check(page, 1020, false);
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(read(base + "bin\\corvanta.ini") == earlier, "the earlier settings are in place");
}

// A nested Start Menu folder with a trailing backslash, in a programs folder
// that Shell Folders places elsewhere than the shell's default: the
// uninstaller removes every level the installer made and no other. (Wine
// rewrites the Desktop value as it makes a link, so that one stays put.)
void nested_start_menu(const std::string& installer)
{
    // A programs folder away from the shell's default, set through Shell Folders below.
    const std::string programs = "C:\\Moved Menu\\Programs";
    const std::string desktop = shell_folder(HKEY_CURRENT_USER, "Desktop");
    // Tools exists before the installer runs, with another program's shortcut in it. The installer
    // makes only the levels below it.
    create_folders(programs + "\\Tools");
    write(programs + "\\Tools\\other.lnk", "another program's shortcut");
    set_shell_folder("Programs", programs);
    InstallChoices choices;
    choices.folder = "C:\\Apps\\Corvanta";
    // Three levels and a trailing backslash. Tools already exists, so only "GPS Time" and
    // "Corvanta" are new.
    choices.group = "Tools\\GPS Time\\Corvanta\\";
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    check(wait_for_finish(w), "the Finish page follows");
    check(item(w.pages[finish], 1011) == "Corvanta was successfully installed.", "installed");
    const std::string base = choices.folder + "\\";
    // The group path without the trailing backslash, as the log and shortcuts use it.
    const std::string group = programs + "\\Tools\\GPS Time\\Corvanta";
    const std::string log = read(base + "uninstall.txt");
    // After the desktop link, the log lists the group and then its parent "GPS Time", deepest
    // first. Tools is absent because the installer did not make it.
    const std::string expected_tail = base + "\r\n" + desktop + "\\Corvanta.lnk\r\n" + group + "\r\n" + programs +
                                      "\\Tools\\GPS Time\r\n" + group + "\\Corvanta.lnk\r\n" + group +
                                      "\\Corvanta Help.lnk\r\n" + group + "\\Corvanta Home Page.lnk\r\n";
    // Only the tail is compared. The payload lines before it are checked by the other scenarios.
    check(log.size() > expected_tail.size() && log.compare(log.size() - expected_tail.size(), std::string::npos,
                                                           expected_tail) == 0,
          "the levels it made, deepest first, in the log:\n" + log.substr(log.find("uninstall.txt\r\n")));
    check(exists(group + "\\Corvanta Help.lnk") && exists(desktop + "\\Corvanta.lnk"), "the shortcuts are made");
    set_check(w.pages[finish], 1021, false);
    set_check(w.pages[finish], 1020, false);
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    // Both levels the installer made must be removed, and Tools kept.
    uninstall(base,
              {desktop + "\\Corvanta.lnk", group + "\\Corvanta.lnk", group + "\\Corvanta Help.lnk",
               group + "\\Corvanta Home Page.lnk", group, programs + "\\Tools\\GPS Time"},
              "");
    check(exists(programs + "\\Tools\\other.lnk"), "the level that was there stays with its shortcut");
}

// An earlier installation's settings survive when the user keeps them.
void previous_settings(const std::string& installer)
{
    InstallChoices choices;
    choices.folder = "C:\\Program Files\\Corvanta";
    choices.desktop = false;
    choices.start_menu = false;
    const std::string base = choices.folder + "\\";
    // An earlier installation's settings in place before the installer runs.
    CreateDirectoryA(choices.folder.c_str(), nullptr);
    CreateDirectoryA((base + "bin").c_str(), nullptr);
    const std::string earlier = "# mine\r\nport=\"COM7\"\r\nbaud=\"4800\"\r\nauto_run=\"FALSE\"\r\n";
    write(base + "bin\\corvanta.ini", earlier);
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    check(wait_for_finish(w), "the Finish page follows");
    HWND page = w.pages[finish];
    // The keep option is offered but left unchecked until the user chooses it.
    check(enabled(page, 1022) && !checked(page, 1022), "the earlier settings can be kept");
    check(read(base + "bin\\corvanta.ini.bak") == earlier, "the backup holds them meanwhile");
    // With keep checked, Finish restores the backup and removes it.
    set_check(page, 1022, true);
    set_check(page, 1021, false);
    set_check(page, 1020, false);
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(read(base + "bin\\corvanta.ini") == earlier, "exactly the earlier settings file is in place");
    check(!exists(base + "bin\\corvanta.ini.bak"), "the backup is gone");
    check(registry_string(HKEY_CURRENT_USER, run_key, "Corvanta") == "(missing)", "no autorun when not chosen");
    const std::string log = read(base + "uninstall.txt");
    // With desktop and Start Menu off, the log ends with the folder's line.
    check(log == payload_list(installer) + "uninstall.txt\r\n" + base + "\r\n", "no shortcut lines in the log");
}

// Failures end on the Finish page as "not complete" and delete nothing:
// a folder name the file system refuses, a missing desktop (-10) or programs
// folder (-11), a Start Menu folder that cannot be made (-12), a file that
// cannot be written.
void failure(const std::string& installer, const std::string& kind)
{
    InstallChoices choices;
    // The file system refuses "|" in names, so the destination cannot be made.
    choices.folder = kind == "bad-folder" ? "C:\\Bad|Name\\Corvanta" : "C:\\Apps\\Corvanta";
    const std::string programs = shell_folder(HKEY_CURRENT_USER, "Programs");
    // An empty path deletes the current user's value, so the installer finds no such folder.
    if (kind == "no-desktop-folder")
        set_shell_folder("Desktop", "");
    if (kind == "no-programs-folder")
        set_shell_folder("Programs", "");
    // The "|" in the second level makes that level fail after "Tools" is made.
    if (kind == "bad-group")
        choices.group = "Tools\\Bad|Group";
    if (kind == "resource-blocked") {
        // The archiver's file cannot be created: a folder has its name.
        CreateDirectoryA("C:\\Apps", nullptr);
        CreateDirectoryA(choices.folder.c_str(), nullptr);
        // A folder that already has the archiver's name, so that file cannot be created.
        CreateDirectoryA((choices.folder + "\\7za.exe").c_str(), nullptr);
    }
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    check(wait_for_finish(w), "the Finish page follows");
    HWND page = w.pages[finish];
    check(item(page, 1011).rfind("Corvanta was not completely installed.\r\n", 0) == 0 &&
              item(page, 1010) == "Click Finish to exit Setup.",
          "not-complete texts with the reason: " + item(page, 1011));
    // After a failure, neither keeping settings nor launching is offered.
    check(!enabled(page, 1022) && !enabled(page, 1020), "keep-settings and launch disabled");
    const std::string base = choices.folder + "\\";
    // The expected leftovers depend on where the failure stops the installation. For the desktop,
    // programs and group failures the files are already unpacked and stay, but no uninstall entry
    // is written.
    if (kind == "bad-folder") {
        check(!exists("C:\\Bad|Name"), "nothing was created");
    } else if (kind == "resource-blocked") {
        check(exists(base + "7za.exe") && !exists(base + "data.7z") && !exists(base + "uninstall.txt"),
              "the installation stopped at the archiver's file");
    } else {
        check(exists(base + "bin\\corvanta.ini") && exists(base + "uninstall.txt"), "the unpacked files stay");
        check(!registry_key_exists(HKEY_LOCAL_MACHINE, uninstall_key), "no Uninstall entry");
    }
    // "Tools" was made before the refused level, so it must be removed again.
    if (kind == "bad-group")
        check(!exists(programs + "\\Tools"), "the level made before the refused one is removed again");
    // Autorun off, so the failed installation registers nothing at Finish.
    set_check(page, 1021, false);
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
}

// A copy of the installer whose archive the archiver cannot read (it exits
// with code 2): the Finish page gives that code as the reason, and what was
// written is taken away again.
void archiver_fails(const std::string& installer)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process ID keeps the copy's name apart from those of other runs.
    const std::string broken = to_utf8(temp) + "broken installer " + std::to_string(GetCurrentProcessId()) + ".exe";
    CopyFileW(to_wide(installer).c_str(), to_wide(broken).c_str(), FALSE);
    // The archive's resource keeps its language, so that no second one is added beside it.
    WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    if (HMODULE module = LoadLibraryExW(to_wide(installer).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        // The callback takes the first language found and returns FALSE to stop. The function's
        // result is not read.
        EnumResourceLanguagesW(module, L"RT_RCDATA", MAKEINTRESOURCEW(145),
                               [](HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR data) -> BOOL {
                                   *reinterpret_cast<WORD*>(data) = found;
                                   return FALSE;
                               },
                               reinterpret_cast<LONG_PTR>(&language));
        FreeLibrary(module);
    }
    // sizeof counts the terminating NUL, so 22 bytes replace the archive.
    static char junk[] = "this is no 7z archive";
    // FALSE keeps the copy's other resources, so only resource 145 is replaced.
    HANDLE update = BeginUpdateResourceW(to_wide(broken).c_str(), FALSE);
    // The && chain runs each step only if the one before it succeeded.
    check(update != nullptr &&
              UpdateResourceW(update, L"RT_RCDATA", MAKEINTRESOURCEW(145), language, junk, sizeof junk) &&
              EndUpdateResourceW(update, FALSE),
          "the copy's archive is replaced");

    InstallChoices choices;
    choices.folder = "C:\\Apps\\Broken Corvanta";
    const std::string programs = shell_folder(HKEY_CURRENT_USER, "Programs");
    const std::string desktop = shell_folder(HKEY_CURRENT_USER, "Desktop");
    {
        Wizard w;
        // A failed walk leaves the scenario to fall through to the deletion below.
        if (walk_to_install(w, broken, choices)) {
            check(wait_for_finish(w), "the Finish page follows");
            HWND page = w.pages[finish];
            const std::string said = item(page, 1011);
            check(said.rfind("Corvanta was not completely installed.\r\nThe archiver ", 0) == 0 &&
                      said.find("ended with code 2: the files were not unpacked.") != std::string::npos,
                  "the archiver's code is the reason: " + said);
            check(!enabled(page, 1020) && !enabled(page, 1022), "nothing is offered to be launched");
            // The folder the installer made is removed after the archiver's failure.
            check(!exists(choices.folder), "the folder it made is removed again");
            check(!registry_key_exists(HKEY_LOCAL_MACHINE, uninstall_key) && !exists(programs + "\\Corvanta") &&
                      !exists(desktop + "\\Corvanta.lnk"),
                  "no Uninstall entry and no shortcuts");
            set_check(page, 1021, false);
            click(w.frame, 2);
            check(ends_with_code_0(w), "Finish ends the wizard with code 0");
        }
    }
    // The copy is deleted whether or not the scenario ran.
    DeleteFileW(to_wide(broken).c_str());
}

// A folder name in a script the system's ANSI code page lacks: shown whole
// on the Ready page, installed, its program started by Finish, registered
// with its quoted uninstaller, and removed completely by that uninstaller.
void foreign_script_folder(const std::string& installer)
{
    // 1251 is the Windows Cyrillic ANSI code page. The scenario tests a name outside the ANSI code
    // page only if the system does not use it; otherwise this check fails but the scenario still
    // runs.
    check(GetACP() != 1251, "the system's ANSI code page (" + std::to_string(GetACP()) + ") has no Cyrillic");
    InstallChoices choices;
    choices.folder = "C:\\Program Files\\Корванта GPS";
    const std::string programs = shell_folder(HKEY_CURRENT_USER, "Programs");
    const std::string desktop = shell_folder(HKEY_CURRENT_USER, "Desktop");
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    // The folder must appear whole on its own line in the Ready summary.
    check(item(w.pages[ready], 1012).find("\r\n" + choices.folder + "\r\n") != std::string::npos,
          "the Ready page shows the folder: " + item(w.pages[ready], 1012));
    check(wait_for_finish(w), "the Finish page follows");
    check(item(w.pages[finish], 1011) == "Corvanta was successfully installed.",
          "installed: " + item(w.pages[finish], 1011));
    const std::string base = choices.folder + "\\";
    check_payload(installer, base, true);
    // The log names the folder on its own line.
    check(read(base + "uninstall.txt").find("\r\n" + base + "\r\n") != std::string::npos, "the log names the folder");
    check(registry_string(HKEY_LOCAL_MACHINE, uninstall_key, "UninstallString") == "\"" + base + "uninstall.exe\"",
          "UninstallString: " + registry_string(HKEY_LOCAL_MACHINE, uninstall_key, "UninstallString"));
    const std::string program = base + "bin\\corvanta.exe";
    // The service runs the installed program, so it is stopped before the driver copies itself
    // over that file.
    stop_clock_service();
    check(stand_in_for(program), "the driver stands in for the program");
    // Both boxes are set explicitly, even though they are checked by default.
    set_check(w.pages[finish], 1021, true);
    set_check(w.pages[finish], 1020, true);
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(registry_string(HKEY_CURRENT_USER, run_key, "Corvanta") == "\"" + program + "\"",
          "autorun value: " + registry_string(HKEY_CURRENT_USER, run_key, "Corvanta"));
    check(eventually([&] { return !read(base + "bin\\launched.txt").empty(); }, 10000), "the program was launched");
    check(read(base + "bin\\launched.txt") == "\"" + program + "\"", "with its whole path");
    DeleteFileW(to_wide(base + "bin\\launched.txt").c_str());
    // The default group "Corvanta" holds the program's link.
    uninstall(base, {desktop + "\\Corvanta.lnk", programs + "\\Corvanta\\Corvanta.lnk", programs + "\\Corvanta"}, "");
}

// Installs into folder for the current user and finishes without autorun or
// launch: the start of the whole-program test.
void install_only(const std::string& installer, const std::string& folder)
{
    // The default choices: current user, desktop icon and Start Menu group.
    InstallChoices choices;
    choices.folder = folder;
    Wizard w;
    if (!walk_to_install(w, installer, choices))
        return;
    check(wait_for_finish(w), "the Finish page follows");
    check(item(w.pages[finish], 1011) == "Corvanta was successfully installed.", "installed");
    // Autorun and launch are unchecked, so nothing is registered to run and nothing is started.
    set_check(w.pages[finish], 1021, false);
    set_check(w.pages[finish], 1020, false);
    click(w.frame, 2);
    check(ends_with_code_0(w), "Finish ends the wizard with code 0");
    check(exists(folder + "\\bin\\corvanta.exe"), "the program is installed");
}

// Starts the installed program as its Start Menu shortcut names it, lets it
// run for seconds, and quits it through its tray menu's "Quit". The link is
// read, not handed to the shell: Wine's shell starts a link by its ANSI
// path, which loses a folder name outside the ANSI code page.
void run_program(const std::string& seconds)
{
    // The link in the default group of the current user's programs folder.
    const std::string link = shell_folder(HKEY_CURRENT_USER, "Programs") + "\\Corvanta\\Corvanta.lnk";
    check(exists(link), "the Start Menu shortcut exists");
    CoInitialize(nullptr);
    const Link named = read_link(link);
    CoUninitialize();
    check(exists(named.target), "the shortcut names the program: " + named.target);
    // The target is quoted so blanks in the folder do not split the command line.
    std::wstring command = L"\"" + to_wide(named.target) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const bool ran = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    to_wide(named.directory).c_str(), &startup, &started);
    check(ran, "the shortcut's program starts in its folder " + named.directory);
    if (ran) {
        // The handles are closed at once; the process is found again below through its tray
        // window.
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    HWND tray = wait_for_class("WindowsCorvanta", 0, 60000);
    check(tray != nullptr, "its tray window exists");
    if (tray == nullptr)
        return;
    DWORD process_id = 0;
    GetWindowThreadProcessId(tray, &process_id);
    // SYNCHRONIZE lets the driver wait on the process; query rights let it read the exit code.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id);
    check(process != nullptr, "the program's process is found");
    check(!IsWindowVisible(tray) && text_of(tray) == "Corvanta", "the tray window is hidden and titled Corvanta");
    HWND main_window = wait_for_class("gdkWindowToplevel", process_id, 30000);
    check(main_window != nullptr && text_of(main_window) == "Corvanta 1.0", "the main window: " + text_of(main_window));
    // atoi gives 0 for text that is not a number, so then there is no wait.
    Sleep(static_cast<DWORD>(std::atoi(seconds.c_str()) * 1000));
    std::printf("quitting through the tray menu\n");
    // Flushed so that this line appears before the program's quit.
    std::fflush(stdout);
    // Posts to the tray window the command that the tray menu's Quit sends.
    PostMessageA(tray, WM_COMMAND, 4, 0);
    DWORD code = 1;
    // The exit code is read only after the wait succeeds, and only code 0 passes.
    check(process != nullptr && WaitForSingleObject(process, 20000) == WAIT_OBJECT_0 &&
              GetExitCodeProcess(process, &code) && code == 0,
          "the program ends with code 0");
    if (process != nullptr)
        CloseHandle(process);
}

// Runs the installed uninstaller of folder: everything goes.
void uninstall_only(const std::string& folder)
{
    const std::string programs = shell_folder(HKEY_CURRENT_USER, "Programs");
    const std::string desktop = shell_folder(HKEY_CURRENT_USER, "Desktop");
    // The default shortcuts must go, along with the folder itself, since nothing is kept.
    uninstall(folder + "\\",
              {desktop + "\\Corvanta.lnk", programs + "\\Corvanta\\Corvanta.lnk", programs + "\\Corvanta"}, "");
}

}  // namespace

int main()
{
    if (standing_in_for_program())
        return 0;
    // The wide command line: a folder may be named in a script the ANSI code
    // page lacks.
    int argc = 0;
    // Split from the wide command line, then turned into UTF-8 arguments.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    // Fewer than an installer and a scenario gives exit code 2.
    if (argc < 3)
        return 2;
    const std::string installer = args[1];
    const std::string scenario = args[2];
    // Scenarios that need a fourth argument fall through to exit code 2 without it. For language,
    // only "russian" selects the Russian start.
    if (scenario == "pages")
        pages_in_english(installer);
    else if (scenario == "language")
        language_switch(installer, argc > 3 && args[3] == "russian");
    else if (scenario == "install")
        full_install(installer, false);
    else if (scenario == "install-all-users")
        full_install(installer, true);
    else if (scenario == "cancel-unpacking")
        cancel(installer, false);
    else if (scenario == "escape-unpacking")
        cancel(installer, false, CancelWay::escape);
    else if (scenario == "alt-f4-unpacking")
        cancel(installer, false, CancelWay::alt_f4);
    else if (scenario == "early-cancel")
        early_cancel(installer);
    else if (scenario == "settings-after-failure")
        settings_after_failure(installer);
    else if (scenario == "nested-start-menu")
        nested_start_menu(installer);
    else if (scenario == "cancel-final-second")
        cancel(installer, true);
    else if (scenario == "previous-settings")
        previous_settings(installer);
    else if (scenario == "archiver-fails")
        archiver_fails(installer);
    else if (scenario == "foreign-script-folder")
        foreign_script_folder(installer);
    else if (scenario == "install-only" && argc > 3)
        install_only(installer, args[3]);
    else if (scenario == "run-program" && argc > 3)
        run_program(args[3]);
    else if (scenario == "uninstall-only" && argc > 3)
        uninstall_only(args[3]);
    else if (scenario == "bad-folder" || scenario == "no-desktop-folder" || scenario == "no-programs-folder" ||
             scenario == "bad-group" || scenario == "resource-blocked")
        failure(installer, scenario);
    else
        return 2;
    // Prints the count of failed checks. Any failure makes the exit code 1.
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
