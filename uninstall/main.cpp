// uninstall: removes what the installer's log names, the registry entries,
// and at last, through a temporary copy of itself, itself and its emptied
// folder.
#include "clock_service_setup.h"
#include "install_log.h"
#include "running_copy.h"
#include "text_table.h"
#include "uninstall_texts.h"
#include "win_handles.h"

#include "core/desktop_user_win32.h"
#include "core/wide_text_win32.h"
#include "service/shared_settings_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <clocale>
#include <cwchar>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* version = "1.0";
// The temporary copy's command line: this option, the uninstaller's process
// id and its path.
constexpr const wchar_t* finish_option = L"--finish-removal";
// Unticked: nothing the user made goes unless they ask.
constexpr int remove_settings_box = 1003;
HWND dialog = nullptr;

std::string caption()
{
    char text[256];
    std::snprintf(text, sizeof text, "%s %s", translate("Uninstall Corvanta"), version);
    return text;
}

int message_box(const std::string& text, UINT style)
{
    return MessageBoxW(dialog, to_wide(text).c_str(), to_wide(caption()).c_str(), style);
}

std::string own_path()
{
    return to_utf8(own_module_path());
}

// The installation folder: the own path up to its last backslash, with it.
std::string base_folder()
{
    const std::string path = own_path();
    return path.substr(0, path.rfind('\\') + 1);
}

// The system's temporary folder with a trailing backslash, or "" when it
// cannot be read.
std::wstring temp_folder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return L"";
    return to_wide(with_backslash(to_utf8(std::wstring(folder, n))));
}

// A running program cannot delete its own file: a copy of the uninstaller
// in the temporary folder waits for it to end, deletes it and its emptied
// folder, and leaves itself to be deleted at the next restart. No command
// interpreter reads the paths, so no code page or "%" can spoil them.
void start_finishing_copy()
{
    const std::wstring temp = temp_folder();
    if (temp.empty())
        return;
    const std::wstring self = own_module_path();
    const std::wstring copy = temp + L"Corvanta uninstall " + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(self.c_str(), copy.c_str(), FALSE))
        return;
    std::wstring command = L"\"" + copy + L"\" " + finish_option + L" " + std::to_wstring(GetCurrentProcessId()) +
                           L" \"" + self + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Started in the temporary folder: the folder to be removed is nobody's current folder.
    if (CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, IDLE_PRIORITY_CLASS, nullptr,
                       temp.c_str(), &startup, &process)) {
        UniqueHandle thread(process.hThread);
        UniqueHandle handle(process.hProcess);
    } else {
        DeleteFileW(copy.c_str());
    }
}

// The copy's work: about a minute of tries, so that a file that stays locked
// longer is left rather than tried for ever.
int finish_removal(DWORD uninstaller_process, const std::wstring& uninstaller)
{
    if (const UniqueHandle process{OpenProcess(SYNCHRONIZE, FALSE, uninstaller_process)})
        WaitForSingleObject(process.get(), 60000);
    for (int tries = 0; tries < 60 && !DeleteFileW(uninstaller.c_str()) &&
                        GetFileAttributesW(uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++tries)
        Sleep(1000);
    RemoveDirectoryW(uninstaller.substr(0, uninstaller.rfind(L'\\')).c_str());
    MoveFileExW(own_module_path().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
}

// The Run value goes from the hive of the user at the desktop and from this
// process's own (an administrator's whose password elevated it).
void delete_run_values()
{
    HKEY hives[] = {desktop_user_hive(), HKEY_CURRENT_USER};
    for (HKEY hive : hives) {
        if (hive == nullptr)
            continue;
        HKEY key;
        if (RegOpenKeyExW(hive, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, L"Corvanta");
            RegCloseKey(key);
        }
    }
    if (hives[0] != nullptr)
        RegCloseKey(hives[0]);
}

// The machine's entries; those that stay are added to left.
void delete_machine_entries(std::vector<std::string>& left)
{
    for (const wchar_t* name : {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta",
                                L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvanta.exe"}) {
        const LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, name);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            left.push_back("HKEY_LOCAL_MACHINE\\" + to_utf8(name));
    }
}

// What the program itself writes beside its settings in the program folder
// (earlier versions kept them there): no log names them.
void remove_program_made_files(const std::string& base)
{
    const std::string bin = base + "bin\\";
    for (const char* name : {"corvanta-history.csv", "corvanta-history.csv.1", "corvanta-history.csv.2",
                             "corvanta-history.csv.3", "corvanta-history.csv.new", "corvanta.ini.new",
                             "corvanta.ini.bak"})
        DeleteFileW(to_wide(bin + name).c_str());
}

// The settings, history and port table of the user at the desktop (not of
// an administrator whose password elevated this process), and the service's
// shared settings, log and status. The user's folder is theirs to fill, so
// it is emptied with their rights, not an administrator's.
void remove_settings(std::vector<std::string>& left)
{
    const UniqueHandle user = desktop_user_token();
    const std::string own = corvanta_folder_in(FOLDERID_RoamingAppData, user.get());
    if (own.empty()) {
        left.push_back("%APPDATA%\\Corvanta");
    } else if (!user) {
        remove_folder_tree(own, left);
    } else if (ImpersonateLoggedOnUser(user.get())) {
        remove_folder_tree(own, left);
        RevertToSelf();
    } else {
        left.push_back(own);
    }
    const std::string shared = shared_settings_folder();
    if (shared.empty())
        left.push_back("%ProgramData%\\Corvanta");
    else
        remove_folder_tree(shared, left);
}

void report_left(const std::vector<std::string>& left)
{
    std::string text = std::string(translate("The program is not removed completely!")) + "\n\n" +
                       translate("These could not be removed; close what uses them and run the uninstaller again:") +
                       "\n";
    for (std::size_t i = 0; i < left.size() && i < 12; ++i)
        text += "\n" + left[i];
    if (left.size() > 12)
        text += "\n...";
    message_box(text, MB_OK | MB_ICONWARNING);
}

// False when something stays; what stays is then listed for the user.
bool remove_program(bool with_settings)
{
    const std::string base = base_folder();
    const std::string log = base + "uninstall.txt";
    if (!path_exists(log)) {
        char text[1024];
        std::snprintf(text, sizeof text, translate("Can not open file %s"), log.c_str());
        message_box(text, MB_OK | MB_ICONERROR);
        return false;
    }
    remove_program_made_files(base);
    std::vector<std::string> left;
    // The service runs the program's file and holds its own log: it goes first.
    if (!remove_clock_service())
        left.push_back(translate("Corvanta Time Service"));
    // Before the program's files: while some of the settings stay, the log
    // and the uninstaller stay too, for the run that finishes the work.
    if (with_settings) {
        std::vector<std::string> settings_left;
        remove_settings(settings_left);
        if (!settings_left.empty()) {
            left.insert(left.end(), settings_left.begin(), settings_left.end());
            report_left(left);
            return false;
        }
    }
    std::vector<std::string> files_left;
    if (!remove_listed_paths(base, log, &files_left, own_path())) {
        char text[1024];
        std::snprintf(text, sizeof text, translate("Can not open file %s"), log.c_str());
        message_box(text, MB_OK | MB_ICONERROR);
        return false;
    }
    left.insert(left.end(), files_left.begin(), files_left.end());
    delete_run_values();
    // Kept while files stay: Apps & features still offers the second run.
    if (left.empty())
        delete_machine_entries(left);
    if (left.empty())
        return true;
    report_left(left);
    return false;
}

// True when no copy of the program runs, or once the user has closed it.
bool no_running_copy()
{
    while (program_running()) {
        const int answer = message_box(translate("There is a running copy of Corvanta.\n\rPlease close all instances of "
                                                 "it now, then click OK to continue, or Cancel to exit."),
                                       MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST);
        if (answer != IDOK)
            return false;
    }
    return true;
}

void finish()
{
    DestroyWindow(dialog);
    PostQuitMessage(0);
}

void next_clicked()
{
    if (!no_running_copy())
        return;
    const bool with_settings = IsDlgButtonChecked(dialog, remove_settings_box) == BST_CHECKED;
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    const bool removed = remove_program(with_settings);
    SetCursor(previous);
    if (removed)
        message_box(translate("The program is removed completely!"), MB_OK | MB_ICONINFORMATION);
    else if (!path_exists(base_folder() + "uninstall.txt"))
        message_box(translate("The program is not removed completely!"), MB_OK | MB_ICONWARNING);
    // Only now, so that the copy's tries begin as the uninstaller ends; and
    // only after a complete removal, so that a second run stays possible.
    if (removed)
        start_finishing_copy();
    finish();
}

INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // Space and Enter act on Next: the box that removes settings is
        // ticked only on purpose.
        SetFocus(GetDlgItem(window, IDOK));
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(w) == IDOK) {
            next_clicked();
            return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {
            finish();
            return TRUE;
        }
        break;
    case WM_CLOSE:
        finish();
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

void set_text(int id, const std::string& text)
{
    SetDlgItemTextW(dialog, id, to_wide(text).c_str());
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        const bool finishing = count == 4 && std::wcscmp(arguments[1], finish_option) == 0;
        const int code = finishing ? finish_removal(std::wcstoul(arguments[2], nullptr, 10), arguments[3]) : -1;
        LocalFree(arguments);
        if (finishing)
            return code;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(129), nullptr, dialog_procedure, 0);
    if (dialog == nullptr)
        return 1;
    uninstall_use_russian(language_preselects_russian(LANGIDFROMLCID(GetThreadLocale())));
    std::setlocale(LC_ALL, "");

    char text[512];
    std::snprintf(text, sizeof text, translate("Now Corvanta %s will be removed from your computer."), version);
    set_text(1001, text);
    set_text(1002, translate("Click Next if you wish to completely remove Corvanta.\n\n\rClick Cancel if you want to "
                             "quit Uninstall."));
    set_text(remove_settings_box, translate("Also remove my &settings and history (%APPDATA%\\Corvanta, "
                                            "%ProgramData%\\Corvanta)"));
    set_text(IDOK, translate("&Next>"));
    set_text(IDCANCEL, translate("C&ancel"));
    SetWindowTextW(dialog, to_wide(caption()).c_str());
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
