// uninstall_driver: installs a small fake installation, runs the real
// uninstall.exe on it, reads its texts and clicks its buttons like a user,
// and checks what is left. Usage: uninstall_driver UNINSTALL_EXE complete|user-file|missing-log
#include "win_driver.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace win_driver;

void set_registry()
{
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                    KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueExA(key, "Corvanta", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x\\corvanta.exe"), 18);
    RegCloseKey(key);
    for (const char* path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta",
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvanta.exe"}) {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        RegCloseKey(key);
    }
}

bool registry_entry_left()
{
    HKEY key;
    bool left = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string scenario = argv[2];
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string root = std::string(temp) + "corvanta uninstall " + std::to_string(GetCurrentProcessId());
    const std::string folder = root + "\\Program Files\\Corvanta GPS";
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "\\Program Files").c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string base = folder + "\\";
    CreateDirectoryA((base + "bin").c_str(), nullptr);
    CreateDirectoryA((base + "bin\\pictures").c_str(), nullptr);
    write(base + "bin\\corvanta.exe", "MZ");
    write(base + "bin\\pictures\\icon.png", "png");
    if (scenario == "user-file")
        write(base + "bin\\my notes.txt", "mine");
    CopyFileA(argv[1], (base + "uninstall.exe").c_str(), FALSE);
    if (scenario != "missing-log")
        write(base + "uninstall.txt", "bin\r\nbin\\pictures\r\nbin\\corvanta.exe\r\nbin\\pictures\\icon.png\r\n"
                                      "uninstall.exe\r\nuninstall.txt\r\n" + base + "\r\n");
    set_registry();

    PROCESS_INFORMATION process{};
    HWND dialog = start_uninstaller(base, process);
    check(process.hProcess != nullptr, "uninstall.exe starts");
    check(dialog != nullptr, "its dialog appears with the title \"Uninstall Corvanta 1.0\"");
    if (dialog == nullptr)
        return 1;
    check(text_of(GetDlgItem(dialog, 1001)) == "Now Corvanta 1.0 will be removed from your computer.",
          "the first line names the version: " + text_of(GetDlgItem(dialog, 1001)));
    check(text_of(GetDlgItem(dialog, IDOK)) == "&Next>" && text_of(GetDlgItem(dialog, IDCANCEL)) == "C&ancel",
          "the buttons read &Next> and C&ancel");
    PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);

    if (scenario == "missing-log") {
        const std::string first = answer_message_box("Uninstall Corvanta 1.0", dialog, nullptr, IDOK);
        check(first == "Can not open file " + base + "uninstall.txt", "the missing log is named: " + first);
        const std::string second = answer_message_box("Uninstall Corvanta 1.0", dialog, nullptr, IDOK);
        check(second == "The program is not removed completely!", "then: " + second);
    } else {
        const std::string result = answer_message_box("Uninstall Corvanta 1.0", dialog, nullptr, IDOK);
        check(result == "The program is removed completely!", "the result: " + result);
    }
    check(WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0, "the uninstaller ends");
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    check(code == 0, "with exit code 0");

    if (scenario == "missing-log") {
        check(exists(base + "bin\\corvanta.exe") && registry_entry_left(), "nothing was removed");
    } else {
        check(!exists(base + "bin\\corvanta.exe") && !exists(base + "bin\\pictures"), "the payload is gone");
        check(!registry_entry_left(), "the three registry entries are gone");
        check(!exists(base + "uninstall.txt"), "the log is gone");
        // The batch file deletes the uninstaller once it has ended.
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = !exists(base + "uninstall.exe");
            Sleep(100);
        }
        check(gone, "uninstall.exe is deleted after it ended");
        if (scenario == "user-file") {
            check(exists(base + "bin\\my notes.txt"), "the user's file stays, and the folders holding it");
        } else {
            bool folder_gone = false;
            for (int i = 0; i < 100 && !folder_gone; ++i) {
                folder_gone = !exists(folder);
                Sleep(100);
            }
            check(folder_gone, "the emptied installation folder is removed");
        }
    }
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
