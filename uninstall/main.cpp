// uninstall: removes what the installer's log names, the registry entries,
// and at last, through a batch file, itself and its emptied folder.
#include "install_log.h"
#include "text_table.h"
#include "uninstall_texts.h"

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

void write_self_delete_batch()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string batch = temp;
    if (batch.empty() || batch.back() != '\\')
        batch += '\\';
    batch += "delself_QuorvelInstaller 2.1.bat";
    const std::string self = own_path();
    const std::string folder = self.substr(0, self.rfind('\\'));

    const std::string content = ":try\r\n"
                                "del \"" + self + "\"\r\n"
                                "if exist \"" + self + "\" goto try \r\n"
                                "echo y | rd \"" + folder + "\"\r\n"
                                "del \"" + batch + "\"\r\n"
                                "if exist \"" + batch + "\" goto try \r\n";
    HANDLE file = CreateFileA(batch.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    std::string command = batch;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE | IDLE_PRIORITY_CLASS,
                       nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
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
    write_self_delete_batch();
    return true;
}

// True when no copy of the program runs, or once the user has closed it.
bool no_running_copy()
{
    for (;;) {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "MutexCorvanta");
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        if (mutex != nullptr)
            CloseHandle(mutex);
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
