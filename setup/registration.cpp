// registration: what makes the installed program reachable, and its log lines.
#include "registration.h"

#include "install_log.h"
#include "translation.h"
#include "win_handles.h"
#include "wizard.h"

#include "core/desktop_user_win32.h"
#include "core/wide_text_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* version = "1.0";
constexpr const wchar_t* uninstall_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta";
constexpr const wchar_t* app_paths_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvanta.exe";

// Holds one shell link object and its IPersistFile view for all shortcuts of an installation. When
// either cannot be had, the pointer stays null and make does nothing, so that shortcut is neither
// saved nor logged. Copying is deleted because the destructor releases both interfaces.
struct LinkMaker {
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;

    LinkMaker()
    {
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(&link))))
            link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    }
    ~LinkMaker()
    {
        if (file != nullptr)
            file->Release();
        if (link != nullptr)
            link->Release();
    }
    LinkMaker(const LinkMaker&) = delete;
    LinkMaker& operator=(const LinkMaker&) = delete;

    // Saved and logged; a link that cannot be saved is still logged.
    void make(const std::string& path, const std::string& target, const std::string& description,
              const std::string& destination, const std::string& log)
    {
        if (link == nullptr || file == nullptr)
            return;
        link->SetPath(to_wide(target).c_str());
        link->SetWorkingDirectory(to_wide(destination).c_str());
        link->SetIconLocation(to_wide(target).c_str(), 0);
        link->SetDescription(to_wide(description).c_str());
        file->Save(to_wide(path).c_str(), TRUE);
        append_log_line(log, path.c_str());
    }
};

// The byte count includes the terminating null: "C:\x" is 4 wide characters plus 1, so 10 bytes. A
// null name sets the key's default value, as the App Paths entry needs.
LONG set_string(HKEY key, const wchar_t* name, const std::string& data)
{
    const std::wstring wide = to_wide(data);
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

// Returns 0, or -10 when the desktop folder cannot be read, -11 for the programs folder, and -12
// when the typed name has a "." or ".." level or its folders cannot be created. Start Menu page
// box 1015 picks the "Common" folders, 1009 asks for the desktop shortcut and 1023 for the Start
// Menu group.
int create_shortcuts(const std::string& destination)
{
    // Declared before shell: locals are destroyed in reverse order, so the link interfaces are
    // released before this initialisation ends.
    ComInitialisation com;
    LinkMaker shell;
    HWND menu = wizard().pages[start_menu];
    const bool all_users = is_checked(menu, 1015);
    const std::string log = destination + "uninstall.txt";
    const std::string program = destination + "bin\\corvanta.exe";
    const char* description = translate("Corvanta is time synchronizer by means GPS");
    std::string folder;
    if (is_checked(menu, 1009)) {
        if (!get_shell_folder(all_users ? "Common Desktop" : "Desktop", folder))
            return -10;
        shell.make(with_backslash(folder) + desktop_shortcut, program, description, destination, log);
    }
    if (!is_checked(menu, 1023))
        return 0;
    std::vector<std::string> levels;
    if (!start_menu_levels(control_text(menu, 1025, 299), levels))
        return -12;
    if (!get_shell_folder(all_users ? "Common Programs" : "Programs", folder))
        return -11;
    // Each level is logged only when this installation made it, deepest
    // first, so that the uninstaller removes no folder it found there.
    std::string group = folder;
    // Trailing separators go so each level joins with one backslash: "C:\Menu\Programs\" with
    // levels "A" and "B" gives "C:\Menu\Programs\A" and then "C:\Menu\Programs\A\B".
    while (!group.empty() && (group.back() == '\\' || group.back() == '/'))
        group.pop_back();
    std::vector<std::string> made;
    // Existence is checked before anything is created, so when A exists and B does not, made holds
    // only the path ending in A\B.
    for (const std::string& level : levels) {
        group += "\\" + level;
        if (!path_exists(group))
            made.push_back(group);
    }
    // The made levels go deepest first; RemoveDirectoryW removes only empty folders, so a level
    // the partial creation never reached just fails to go.
    if (!create_directory_tree(group.c_str())) {
        for (auto level = made.rbegin(); level != made.rend(); ++level)
            RemoveDirectoryW(to_wide(*level).c_str());
        return -12;
    }
    // Without levels the shortcuts land in the programs folder itself and no folder is logged.
    // Otherwise the deepest folder is logged whether or not it was made, then the made levels
    // above it, deepest first, skipping the one already written.
    if (!levels.empty()) {
        append_log_line(log, group.c_str());
        for (auto level = made.rbegin(); level != made.rend(); ++level)
            if (*level != group)
                append_log_line(log, level->c_str());
    }
    const std::string base = group + "\\";
    char text[256];
    shell.make(base + start_menu_shortcuts[0], program, description, destination, log);
    // snprintf cuts a longer translation to 255 characters and a null.
    std::snprintf(text, sizeof text, translate("Corvanta %s Help"), version);
    shell.make(base + start_menu_shortcuts[1],
               destination + (translation_russian() ? "bin\\corvanta_ru.chm" : "bin\\corvanta.chm"), text,
               destination, log);
    std::snprintf(text, sizeof text, translate("Corvanta %s Home page"), version);
    shell.make(base + start_menu_shortcuts[2], destination + "corvanta.url", text, destination, log);
    return 0;
}

// Each value opens or creates its key under HKEY_LOCAL_MACHINE afresh. The first failing call
// returns its error at once; values written before it stay in place.
LONG register_program(const std::string& destination)
{
    const std::string program = destination + "bin\\corvanta.exe";
    // Quoted: Windows runs an unquoted UninstallString with blanks as
    // "C:\Program.exe" when such a file exists.
    const struct {
        const wchar_t* key;
        const wchar_t* name;
        std::string data;
    } values[] = {
        {uninstall_key, L"DisplayName", std::string("Corvanta ") + version},
        {uninstall_key, L"DisplayIcon", program},
        {uninstall_key, L"UninstallString", "\"" + destination + "uninstall.exe\""},
        {uninstall_key, L"DisplayVersion", version},
        {uninstall_key, L"Publisher", "Quorvel (c)"},
        {uninstall_key, L"URLInfoAbout", "https://corvanta.example/"},
        {uninstall_key, L"URLUpdateInfo", "https://corvanta.example/download/"},
        {uninstall_key, L"HelpLink", "https://corvanta.example/help/"},
        {app_paths_key, nullptr, program},
        {app_paths_key, L"Path", destination + "bin"},
    };
    for (const auto& value : values) {
        HKEY key;
        LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, value.key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE, nullptr, &key, nullptr);
        if (result != ERROR_SUCCESS)
            return result;
        result = set_string(key, value.name, value.data);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}

// Writes to the Run key of the desktop user's hive when desktop_user_hive gives one, else of
// HKEY_CURRENT_USER. The hive handle is closed whether or not the key could be made. Returns false
// when the key cannot be made or the value cannot be set.
bool write_autorun(const std::string& program_path)
{
    HKEY hive = desktop_user_hive();
    HKEY key;
    const LONG made = RegCreateKeyExW(hive != nullptr ? hive : HKEY_CURRENT_USER,
                                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (hive != nullptr)
        RegCloseKey(hive);
    if (made != ERROR_SUCCESS)
        return false;
    // Quoted: the shell would otherwise try "C:\Program.exe" first for a path with blanks.
    const bool set = set_string(key, L"Corvanta", "\"" + program_path + "\"") == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

// The starting folder is the path up to its last backslash: "C:\P\bin\corvanta.exe" starts in
// "C:\P\bin". Both handles are closed at once; the started program is not waited for.
bool start_program_for_user(const std::string& program_path)
{
    PROCESS_INFORMATION started{};
    if (start_as_desktop_user(L"\"" + to_wide(program_path) + L"\"",
                              to_wide(program_path.substr(0, program_path.rfind('\\'))),
                              started) != DesktopStart::started)
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}
