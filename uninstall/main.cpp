// uninstall: removes what the installer's log names, the registry entries,
// and at last, through a batch file, itself and its emptied folder.
#include "install_log.h"
#include "text_table.h"
#include "uninstall_texts.h"
#include "win_handles.h"

#include <windows.h>
#include <commctrl.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

constexpr const char* version = "1.0";
HWND dialog = nullptr;

std::string caption()
{
    char text[256];
    std::snprintf(text, sizeof text, "%s %s", translate("Uninstall Corvanta"), version);
    return text;
}

std::string own_path()
{
    char path[512];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

// The installation folder: the own path up to its last backslash, with it.
std::string base_folder()
{
    const std::string path = own_path();
    return path.substr(0, path.rfind('\\') + 1);
}

// The system's temporary folder with a trailing backslash, or "" when it
// cannot be read.
std::string temp_folder()
{
    const DWORD needed = GetTempPathA(0, nullptr);
    if (needed == 0)
        return "";
    std::string folder(needed, '\0');
    const DWORD n = GetTempPathA(needed, folder.data());
    if (n == 0 || n >= needed)
        return "";
    folder.resize(n);
    return with_backslash(folder);
}

// cmd expands "%" in a batch file even between quotes; "%%" is one "%".
// Delayed expansion, which would take "!", is off unless asked for.
std::string for_batch(const std::string& path)
{
    std::string escaped;
    for (char c : path) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// The batch deletes the uninstaller once it has ended, then its emptied
// folder, then itself. It tries for about a minute: a file that stays
// locked longer is left rather than tried for ever.
void start_self_delete_batch()
{
    const std::string temp = temp_folder();
    if (temp.empty())
        return;
    const std::string name = "delself_QuorvelInstaller 2.1.bat";
    const std::string self = own_path();
    const std::string folder = self.substr(0, self.rfind('\\'));
    const std::string content = "@echo off\r\n"
                                "set tries=0\r\n"
                                ":try\r\n"
                                "del \"" + for_batch(self) + "\" >nul 2>&1\r\n"
                                "if not exist \"" + for_batch(self) + "\" goto deleted\r\n"
                                "set /a tries+=1\r\n"
                                "if %tries% geq 60 goto end\r\n"
                                "ping -n 2 127.0.0.1 >nul\r\n"
                                "goto try\r\n"
                                ":deleted\r\n"
                                "rd \"" + for_batch(folder) + "\" >nul 2>&1\r\n"
                                ":end\r\n"
                                "del \"%~f0\" >nul 2>&1\r\n";
    const std::string batch = temp + name;
    {
        UniqueHandle file(CreateFileA(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        DWORD written = 0;
        if (!file || !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
            written != content.size())
            return;
    }
    char interpreter[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("ComSpec", interpreter, sizeof interpreter);
    if (n == 0 || n >= sizeof interpreter)
        std::snprintf(interpreter, sizeof interpreter, "cmd.exe");
    // Started in the temporary folder and named from there: the folder to be
    // removed is nobody's current folder, and no "%" of a path reaches cmd's
    // command line.
    std::string command = "cmd /d /c \"\"" + name + "\"\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(n == 0 || n >= sizeof interpreter ? nullptr : interpreter, command.data(), nullptr, nullptr,
                       FALSE, CREATE_NEW_CONSOLE | IDLE_PRIORITY_CLASS, nullptr, temp.c_str(), &startup, &process)) {
        UniqueHandle thread(process.hThread);
        UniqueHandle handle(process.hProcess);
    }
}

void delete_registry_entries()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\", 0, KEY_WRITE,
                      &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "Corvanta");
        RegCloseKey(key);
    }
    struct Entry {
        const char* parent;
        const char* subkey;
    };
    for (const Entry& e : {Entry{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Corvanta"},
                           Entry{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", "corvanta.exe"}}) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, e.parent, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteKeyA(key, e.subkey);
            RegCloseKey(key);
        }
    }
}

bool remove_program()
{
    const std::string base = base_folder();
    const std::string log = base + "uninstall.txt";
    if (!remove_listed_paths(base, log)) {
        char text[1024];
        std::snprintf(text, sizeof text, translate("Can not open file %s"), log.c_str());
        MessageBoxA(dialog, text, caption().c_str(), MB_OK | MB_ICONERROR);
        return false;
    }
    delete_registry_entries();
    return true;
}

// True when no copy of the program runs, or once the user has closed it.
bool no_running_copy()
{
    for (;;) {
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, "MutexCorvanta"));
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        if (!existed)
            return true;
        const int answer =
            MessageBoxA(dialog,
                        translate("There is a running copy of Corvanta.\n\rPlease close all instances of it now, then "
                                  "click OK to continue, or Cancel to exit."),
                        caption().c_str(), MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST);
        if (answer != IDOK)
            return false;
    }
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
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    const bool removed = remove_program();
    SetCursor(previous);
    if (removed)
        MessageBoxA(dialog, translate("The program is removed completely!"), caption().c_str(),
                    MB_OK | MB_ICONINFORMATION);
    else
        MessageBoxA(dialog, translate("The program is not removed completely!"), caption().c_str(),
                    MB_OK | MB_ICONWARNING);
    // Only now, so that the batch's tries begin as the uninstaller ends.
    if (removed)
        start_self_delete_batch();
    finish();
}

INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM)
{
    switch (message) {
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
    (void)window;
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(129), nullptr, dialog_procedure, 0);
    if (dialog == nullptr)
        return 1;
    uninstall_use_russian(language_preselects_russian(LANGIDFROMLCID(GetThreadLocale())));
    std::setlocale(LC_ALL, "");

    char text[512];
    std::snprintf(text, sizeof text, translate("Now Corvanta %s will be removed from your computer."), version);
    SetDlgItemTextA(dialog, 1001, text);
    SetDlgItemTextA(dialog, 1002,
                    translate("Click Next if you wish to completely remove Corvanta.\n\n\rClick Cancel if you want to "
                              "quit Uninstall."));
    SetDlgItemTextA(dialog, IDOK, translate("&Next>"));
    SetDlgItemTextA(dialog, IDCANCEL, translate("C&ancel"));
    SetWindowTextA(dialog, caption().c_str());
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
