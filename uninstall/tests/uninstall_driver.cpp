// uninstall_driver: installs a small fake installation, runs the real
// uninstall.exe on it, reads its texts and clicks its buttons like a user,
// and checks what is left. Texts are compared in UTF-8, whatever the
// system's code page.
// Usage: uninstall_driver UNINSTALL_EXE complete|user-file|missing-log|
//        percent-folder|russian|cancel|running-copy|locked-file|
//        foreign-script-folder|remove-settings|locked-settings
#include "win_driver.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace win_driver;

// Writes the Run value in the current user's hive and creates the Uninstall and App Paths keys,
// empty, in the machine's hive. These are the entries the uninstaller is to delete; writing to
// HKEY_LOCAL_MACHINE needs an elevated driver.
void set_registry()
{
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                    KEY_WRITE, nullptr, &key, nullptr);
    // 18 bytes is the 17 characters of the path plus its terminating zero.
    RegSetValueExA(key, "Corvanta", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x\\corvanta.exe"), 18);
    RegCloseKey(key);
    for (const char* path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta",
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvanta.exe"}) {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        RegCloseKey(key);
    }
}

// True when any of the three entries remains: the Run value in the current user's hive, or either
// machine key that can still be opened.
bool registry_entry_left()
{
    HKEY key;
    bool left = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // Null buffer and size: only whether the value exists is asked, not what it holds.
        left = RegQueryValueExA(key, "Corvanta", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    for (const char* path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta",
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvanta.exe"}) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            left = true;
            RegCloseKey(key);
        }
    }
    return left;
}

// The uninstaller's texts in the language the thread locale chooses.
struct Texts {
    // Also the caption the driver looks for on each message box the uninstaller shows.
    std::string title;
    std::string first_line;
    std::string next;
    std::string cancel;
    std::string removed;
    std::string not_removed;
    std::string running;
    std::string cannot_open;  // followed by the log's path
    std::string settings_box;
};

// Must match the uninstaller's strings byte for byte, the version and the odd "\n\r" included,
// since every text check compares whole strings.
const Texts english{"Uninstall Corvanta 1.0",
                    "Now Corvanta 1.0 will be removed from your computer.",
                    "&Next>",
                    "C&ancel",
                    "The program is removed completely!",
                    "The program is not removed completely!",
                    "There is a running copy of Corvanta.\n\rPlease close all instances of it now, then click OK to "
                    "continue, or Cancel to exit.",
                    "Can not open file ",
                    "Also remove my &settings and history (%APPDATA%\\Corvanta, %ProgramData%\\Corvanta)"};

// Used only by the "russian" scenario; the literals are UTF-8 and are compared with the dialog's
// texts read in UTF-8.
const Texts russian{"Удаление Corvanta 1.0",
                    "Сейчас программа Corvanta 1.0 будет удалена с вашего компьютера.",
                    "Да&лее>",
                    "Отмена",
                    "Программа полностью удалена!",
                    "Программа удалена не полностью!",
                    "Обнаружена запущенная программа Corvanta,\n\rзакройте запущенную программу и нажмите OK",
                    "Не найден файл ",
                    "Удалить также мои &настройки и историю (%APPDATA%\\Corvanta, %ProgramData%\\Corvanta)"};

// The files Windows is to rename or delete at its next start, one after another.
std::wstring pending_deletions()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return L"";
    // Room for 32768 wide characters; a longer list makes the query fail, and it then reads as
    // empty.
    std::wstring list(32768, L'\0');
    // The registry call takes and returns the size in bytes, not in characters.
    DWORD size = static_cast<DWORD>(list.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(list.data()),
                         &size) != ERROR_SUCCESS)
        size = 0;
    RegCloseKey(key);
    // The multi-string keeps its inner zeros, so a find on the result searches every entry at
    // once.
    list.resize(size / sizeof(wchar_t));
    return list;
}

// A folder that already exists is left as it is; the result is not looked at.
void make_folder(const std::string& path)
{
    CreateDirectoryW(to_wide(path).c_str(), nullptr);
}

// What the program and its service write: the user's settings and history
// in %APPDATA%\Corvanta, the shared settings, log and status in
// %ProgramData%\Corvanta, a folder deeper in each.
struct SettingsFolders {
    std::string own;
    std::string shared;
};

std::string corvanta_folder_in(REFKNOWNFOLDERID folder)
{
    PWSTR path = nullptr;
    std::string found;
    // KF_FLAG_CREATE makes the known folder when it is absent; on failure the result stays "".
    if (SUCCEEDED(SHGetKnownFolderPath(folder, KF_FLAG_CREATE, nullptr, &path)))
        found = to_utf8(path) + "\\Corvanta";
    // CoTaskMemFree accepts the null path left by a failed call.
    CoTaskMemFree(path);
    return found;
}

// Both folders get an ini and a history copy one folder deeper in "old", so a removal must go
// through the whole tree. Only the user's folder gets the current history, and only the shared one
// the service log.
SettingsFolders make_settings()
{
    const SettingsFolders folders{corvanta_folder_in(FOLDERID_RoamingAppData), corvanta_folder_in(FOLDERID_ProgramData)};
    for (const std::string& folder : {folders.own, folders.shared}) {
        make_folder(folder);
        make_folder(folder + "\\old");
        write(folder + "\\corvanta.ini", "[settings]\r\n");
        write(folder + "\\old\\corvanta-history.csv.1", "x");
    }
    write(folders.own + "\\corvanta-history.csv", "x");
    write(folders.shared + "\\service.log", "x");
    return folders;
}

bool settings_left(const SettingsFolders& folders)
{
    // Samples four of the six files, one from each "old" folder, so a tree removed only in part
    // counts as changed.
    return exists(folders.own + "\\corvanta.ini") && exists(folders.own + "\\old\\corvanta-history.csv.1") &&
           exists(folders.shared + "\\service.log") && exists(folders.shared + "\\old\\corvanta-history.csv.1");
}

// Ticks the box that asks for the settings too; true when it shows ticked.
bool tick_settings_box(HWND dialog)
{
    // 1003 is the settings box, the same id as remove_settings_box in the uninstaller.
    HWND box = GetDlgItem(dialog, 1003);
    // Sent, not posted: SendMessage returns once the box has handled the click, so BM_GETCHECK
    // reads the new state.
    SendMessageW(box, BM_CLICK, 0, 0);
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool payload_left(const std::string& base)
{
    // True only when all four stay: the program, the picture one folder deeper, the log and the
    // uninstaller.
    return exists(base + "bin\\corvanta.exe") && exists(base + "bin\\pictures\\icon.png") &&
           exists(base + "uninstall.txt") && exists(base + "uninstall.exe");
}

}  // namespace

int main(int argc, char** argv)
{
    // The uninstaller to test and one scenario; anything else ends with code 2, as an unknown
    // scenario does.
    if (argc != 3)
        return 2;
    const std::string scenario = argv[2];
    // A misspelt scenario would otherwise run as a complete removal.
    const std::string known[] = {"complete", "user-file", "missing-log", "percent-folder", "russian", "cancel",
                                 "running-copy", "locked-file", "foreign-script-folder", "remove-settings",
                                 "locked-settings"};
    if (std::find(std::begin(known), std::end(known), scenario) == std::end(known)) {
        std::printf("unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    // Only "russian" expects Russian texts; every other scenario expects English.
    const Texts& texts = scenario == "russian" ? russian : english;
    wchar_t temp_wide[MAX_PATH];
    GetTempPathW(MAX_PATH, temp_wide);
    const std::string temp = to_utf8(temp_wide);
    // The driver's process id keeps the trees of separate runs apart.
    const std::string root = temp + "corvanta uninstall " + std::to_string(GetCurrentProcessId());
    // "%" and "!" are what cmd would expand, and Cyrillic what it would
    // misread in another code page, were the paths ever given to it.
    std::string name = "Corvanta GPS";
    if (scenario == "percent-folder")
        name = "GPS 100% !x! %TEMP% Corvanta";
    if (scenario == "foreign-script-folder") {
        // The Cyrillic folder name only proves something when neither code page can show it, so
        // the check fails on a system where one could.
        check(GetACP() != 1251 && GetOEMCP() != 866,
              "the system's code pages (" + std::to_string(GetACP()) + ", " + std::to_string(GetOEMCP()) +
                  ") have no Cyrillic");
        name = "Корванта GPS";
    }
    const std::string folder = root + "\\Program Files\\" + name;
    make_folder(root);
    make_folder(root + "\\Program Files");
    make_folder(folder);
    const std::string base = folder + "\\";
    make_folder(base + "bin");
    make_folder(base + "bin\\pictures");
    write(base + "bin\\corvanta.exe", "MZ");
    write(base + "bin\\pictures\\icon.png", "png");
    if (scenario == "user-file")
        write(base + "bin\\my notes.txt", "mine");
    // The uninstaller takes its folder from its own path, so it runs from the fake installation.
    CopyFileW(to_wide(argv[1]).c_str(), to_wide(base + "uninstall.exe").c_str(), FALSE);
    // Entries relative to the installation folder, each folder before what it holds, and last the
    // folder itself as a full path. "missing-log" leaves the log out, so the uninstaller stops at
    // its first check.
    if (scenario != "missing-log")
        write(base + "uninstall.txt", "bin\r\nbin\\pictures\r\nbin\\corvanta.exe\r\nbin\\pictures\\icon.png\r\n"
                                      "uninstall.exe\r\nuninstall.txt\r\n" + base + "\r\n");
    set_registry();
    const SettingsFolders settings = make_settings();
    const bool settings_asked = scenario == "remove-settings" || scenario == "locked-settings";
    // Another program holds a file: nothing may say "removed completely".
    HANDLE held = INVALID_HANDLE_VALUE;
    // Share mode 0: while held, no other process can open or delete the file.
    if (scenario == "locked-file")
        held = CreateFileW(to_wide(base + "bin\\corvanta.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);

    PROCESS_INFORMATION process{};
    // The uninstaller's temporary copy, which removes it once it has ended.
    const auto finishing_copy = [&] { return temp + "Corvanta uninstall " + std::to_string(process.dwProcessId) + ".exe"; };
    HWND dialog = start_uninstaller(base, process, texts.title);
    check(process.hProcess != nullptr, "uninstall.exe starts");
    check(dialog != nullptr, "its dialog appears with the title \"" + texts.title + "\"");
    // Without the dialog no button can be clicked, so the run ends here with the failures counted
    // so far.
    if (dialog == nullptr) {
        std::printf("%d failed\n", failures);
        return 1;
    }
    check(text_of(GetDlgItem(dialog, 1001)) == texts.first_line,
          "the first line names the version: " + text_of(GetDlgItem(dialog, 1001)));
    check(text_of(GetDlgItem(dialog, IDOK)) == texts.next && text_of(GetDlgItem(dialog, IDCANCEL)) == texts.cancel,
          "the buttons read " + texts.next + " and " + texts.cancel);
    check(text_of(GetDlgItem(dialog, 1003)) == texts.settings_box &&
              SendMessageW(GetDlgItem(dialog, 1003), BM_GETCHECK, 0, 0) == BST_UNCHECKED,
          "the settings box reads \"" + text_of(GetDlgItem(dialog, 1003)) + "\", unticked");
    // Focus is set on the uninstaller's own thread in WM_INITDIALOG, so it is read through that
    // thread's GUI state and polled until it shows.
    check(eventually([&] {
              GUITHREADINFO gui{};
              gui.cbSize = sizeof gui;
              return GetGUIThreadInfo(process.dwThreadId, &gui) && gui.hwndFocus == GetDlgItem(dialog, IDOK);
          }),
          "Next has the focus, not the settings box");
    // Held open by another program: the program's removal waits for a second run too.
    if (scenario == "locked-settings")
        held = CreateFileW(to_wide(settings.own + "\\corvanta.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Ticked only for the two settings scenarios; every other one leaves the box as it starts.
    if (settings_asked)
        check(tick_settings_box(dialog), "the settings box is ticked");

    if (scenario == "cancel") {
        // Posted, not sent: the click's handler shows modal message boxes, and a sent click would
        // block the driver until they closed.
        PostMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    } else if (scenario == "running-copy") {
        // A running program holds the mutex: OK asks again, Cancel stays.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "MutexCorvanta");
        PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        std::string caption;
        // The first box is the running-copy question; IDOK makes the uninstaller look again while
        // the mutex is still held, so the same box returns.
        const std::string first = answer_message_box(texts.title, dialog, dialog, IDOK, &caption);
        check(first == texts.running && caption == texts.title, "a running copy is reported: " + first);
        // Cancel on the second box makes no_running_copy false, and next_clicked returns without
        // removing anything.
        check(answer_message_box(texts.title, dialog, dialog, IDCANCEL) == texts.running, "OK asks again while it runs");
        // Time for a wrong move to show: nothing is to happen.
        Sleep(300);
        check(IsWindow(dialog) && IsWindowVisible(dialog) && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT,
              "Cancel keeps the dialog open");
        check(payload_left(base) && registry_entry_left(), "and nothing is removed");
        // With the mutex gone, Next runs a complete removal, checked by the last branch below.
        CloseHandle(mutex);
        PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    } else {
        PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    }

    if (scenario == "missing-log") {
        // Two boxes: the log named as missing, then next_clicked's own warning, since the log is
        // still absent.
        const std::string first = answer_message_box(texts.title, dialog, nullptr, IDOK);
        check(first == texts.cannot_open + base + "uninstall.txt", "the missing log is named: " + first);
        const std::string second = answer_message_box(texts.title, dialog, nullptr, IDOK);
        check(second == texts.not_removed, "then: " + second);
    } else if (scenario == "locked-file") {
        const std::string result = answer_message_box(texts.title, dialog, nullptr, IDOK);
        // rfind with position 0 is a starts-with test.
        check(result.rfind(texts.not_removed + "\n\n", 0) == 0 &&
                  result.find("\n" + base + "bin\\corvanta.exe") != std::string::npos,
              "the held file is named: " + result);
    } else if (scenario == "locked-settings") {
        const std::string result = answer_message_box(texts.title, dialog, nullptr, IDOK);
        // report_left puts each entry after "\n" following the heading's "\n", so ending in
        // ":\n\n" plus the path means the list holds exactly one entry.
        const std::string named = ":\n\n" + settings.own + "\\corvanta.ini";
        check(result.rfind(texts.not_removed + "\n\n", 0) == 0 && result.size() > named.size() &&
                  result.compare(result.size() - named.size(), named.size(), named) == 0,
              "the held settings file, and only it, is named: " + result);
    } else if (scenario != "cancel") {
        const std::string result = answer_message_box(texts.title, dialog, nullptr, IDOK);
        check(result == texts.removed, "the result: " + result);
    }
    // Up to 20 seconds for the uninstaller to end once its last box is answered.
    check(WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0, "the uninstaller ends");
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    check(code == 0, "with exit code 0");

    if (scenario == "locked-file" || scenario == "locked-settings") {
        if (scenario == "locked-file") {
            check(exists(base + "uninstall.txt") && exists(base + "uninstall.exe") &&
                      exists(base + "bin\\corvanta.exe") && !exists(base + "bin\\pictures"),
                  "the log, the uninstaller and the held file stay; the rest is gone");
            // The Uninstall key stays because delete_machine_entries runs only when nothing else
            // is left.
            check(registry_key_exists(HKEY_LOCAL_MACHINE,
                                      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta"),
                  "Apps & features still offers the uninstaller");
        } else {
            check(payload_left(base) && registry_entry_left(),
                  "the program, its log and its entries stay for a second run");
            check(exists(settings.own + "\\corvanta.ini") && !exists(settings.own + "\\corvanta-history.csv") &&
                      !exists(settings.own + "\\old") && !exists(settings.shared),
                  "of the settings only the held file stays");
        }
        // Time for a wrongly started copy to appear before its absence is checked.
        Sleep(500);
        check(!exists(finishing_copy()), "no copy was started to remove the uninstaller");
        // Once the file is free, a second run finishes.
        CloseHandle(held);
        // The first run's handles are closed before process is filled again by the second start.
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        dialog = start_uninstaller(base, process, texts.title);
        check(dialog != nullptr, "the uninstaller starts again");
        if (dialog != nullptr) {
            // Each run asks anew: the box always starts unticked.
            if (settings_asked)
                check(tick_settings_box(dialog), "the settings box is ticked again");
            PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
            const std::string result = answer_message_box(texts.title, dialog, nullptr, IDOK);
            check(result == texts.removed, "the second run: " + result);
            check(WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0, "and ends");
        }
        check(!registry_entry_left() && !exists(base + "uninstall.txt"), "the entries and the log are gone");
        if (settings_asked)
            check(!exists(settings.own), "and the settings folder");
        // The folder goes only after the second run's copy has waited for the uninstaller to end
        // and deleted it.
        check(wait_until_gone(folder, 20), "the emptied installation folder is removed");
    } else if (scenario == "missing-log" || scenario == "cancel") {
        check(exists(base + "bin\\corvanta.exe") && exists(base + "uninstall.exe") && registry_entry_left() &&
                  settings_left(settings),
              "nothing was removed");
        // "missing-log" never had a log, so only "cancel" checks that it stays.
        check(scenario != "cancel" || exists(base + "uninstall.txt"), "the log stays");
        Sleep(500);
        check(!exists(finishing_copy()), "no copy was started to remove the uninstaller");
    } else {
        check(!exists(base + "bin\\corvanta.exe") && !exists(base + "bin\\pictures"), "the payload is gone");
        // The Run value and the two machine keys.
        check(!registry_entry_left(), "the three registry entries are gone");
        check(!exists(base + "uninstall.txt"), "the log is gone");
        // Its temporary copy deletes the uninstaller once it has ended.
        check(wait_until_gone(base + "uninstall.exe", 20), "uninstall.exe is deleted after it ended");
        if (scenario == "user-file")
            check(exists(base + "bin\\my notes.txt"), "the user's file stays, and the folders holding it");
        else
            check(wait_until_gone(folder, 10), "the emptied installation folder is removed");
        // Only the emptied installation folder itself is removed, never the folder above it.
        check(exists(root + "\\Program Files"), "its parent stays");
        // MOVEFILE_DELAY_UNTIL_REBOOT puts the copy's path in this list, and the copy does so only
        // after its waits, so the list is polled.
        check(eventually([&] { return pending_deletions().find(to_wide(finishing_copy())) != std::wstring::npos; }),
              "the temporary copy is to be deleted at the next restart");
        if (settings_asked)
            check(!exists(settings.own) && !exists(settings.shared), "both settings folders are gone, as asked");
        else
            check(settings_left(settings), "both settings folders stay whole, as nobody asked to remove them");
    }
    std::printf("%d failed\n", failures);
    // Exit code 0 only when every check passed; the printed count tells how many failed.
    return failures == 0 ? 0 : 1;
}
