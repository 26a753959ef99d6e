// registration: what makes the installed program reachable, and its log lines.
#include "registration.h"

#include "install_log.h"
#include "translation.h"
#include "win_handles.h"
#include "wizard.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* version = "1.0";
constexpr const char* uninstall_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* app_paths_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

struct LinkMaker {
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;

    LinkMaker()
    {
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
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
    void make(const std::string& path, const std::string& target, const char* description,
              const std::string& destination, const std::string& log)
    {
        if (link == nullptr || file == nullptr)
            return;
        link->SetPath(target.c_str());
        link->SetWorkingDirectory(destination.c_str());
        link->SetIconLocation(target.c_str(), 0);
        link->SetDescription(description);
        wchar_t wide[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path.c_str(), -1, wide, MAX_PATH) > 0)
            file->Save(wide, TRUE);
        append_log_line(log, path.c_str());
    }
};

// Opens root\subkey for writing and sets one string value (with its zero).
bool set_string(HKEY hive, const std::string& key_path, const char* name, const std::string& data)
{
    HKEY key;
    if (RegOpenKeyExA(hive, key_path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    const bool set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

bool create_subkey(const char* parent, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    HKEY sub;
    const bool made = RegCreateKeyExA(key, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &sub,
                                      nullptr) == ERROR_SUCCESS;
    if (made)
        RegCloseKey(sub);
    RegCloseKey(key);
    return made;
}

}  // namespace

int create_shortcuts(const std::string& destination)
{
    ComInitialisation com;
    LinkMaker shell;
    HWND menu = wizard().pages[start_menu];
    const bool all_users = is_checked(menu, 1015);
    const std::string log = destination + "uninstall.txt";
    const std::string program = destination + "bin\\corvanta.exe";
    const char* description = translate("Corvanta is time synchronizer by means GPS");
    char folder[MAX_PATH];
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
    while (!group.empty() && (group.back() == '\\' || group.back() == '/'))
        group.pop_back();
    std::vector<std::string> made;
    for (const std::string& level : levels) {
        group += "\\" + level;
        if (!path_exists(group))
            made.push_back(group);
    }
    if (!create_directory_tree(group.c_str())) {
        for (auto level = made.rbegin(); level != made.rend(); ++level)
            RemoveDirectoryA(level->c_str());
        return -12;
    }
    if (!levels.empty()) {
        append_log_line(log, group.c_str());
        for (auto level = made.rbegin(); level != made.rend(); ++level)
            if (*level != group)
                append_log_line(log, level->c_str());
    }
    const std::string base = group + "\\";
    char text[256];
    shell.make(base + start_menu_shortcuts[0], program, description, destination, log);
    std::snprintf(text, sizeof text, translate("Corvanta %s Help"), version);
    shell.make(base + start_menu_shortcuts[1],
               destination + (translation_russian() ? "bin\\corvanta_ru.chm" : "bin\\corvanta.chm"), text,
               destination, log);
    std::snprintf(text, sizeof text, translate("Corvanta %s Home page"), version);
    shell.make(base + start_menu_shortcuts[2], destination + "corvanta.url", text, destination, log);
    return 0;
}

bool register_program(const std::string& destination)
{
    if (!create_subkey(uninstall_key, "Corvanta"))
        return false;
    const std::string key = std::string(uninstall_key) + "\\Corvanta";
    const std::string program = destination + "bin\\corvanta.exe";
    const struct {
        const char* name;
        std::string data;
    } values[] = {
        {"DisplayName", std::string("Corvanta ") + version},
        {"DisplayIcon", program},
        {"UninstallString", destination + "uninstall.exe"},
        {"DisplayVersion", version},
        {"Publisher", "Quorvel (c)"},
        {"URLInfoAbout", "https://corvanta.example/"},
        {"URLUpdateInfo", "https://corvanta.example/download/"},
        {"HelpLink", "https://corvanta.example/help/"},
    };
    for (const auto& value : values)
        set_string(HKEY_LOCAL_MACHINE, key, value.name, value.data);

    if (!create_subkey(app_paths_key, "corvanta.exe"))
        return false;
    const std::string app_path = std::string(app_paths_key) + "\\corvanta.exe";
    char path[MAX_PATH + 32];
    std::snprintf(path, sizeof path, "%s%s\\%s", destination.c_str(), "bin", "corvanta.exe");
    set_string(HKEY_LOCAL_MACHINE, app_path, nullptr, path);
    set_string(HKEY_LOCAL_MACHINE, app_path, "Path", destination + "bin");
    return true;
}

bool write_autorun(const std::string& program_path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\", 0, KEY_WRITE,
                      &key) != ERROR_SUCCESS) {
        HKEY parent;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\", 0, KEY_WRITE,
                          &parent) != ERROR_SUCCESS)
            return false;
        const bool made = RegCreateKeyExA(parent, "Run", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS;
        RegCloseKey(parent);
        if (!made)
            return false;
    }
    // Quoted: the shell would otherwise try "C:\Program.exe" first for a path with blanks.
    const std::string command = "\"" + program_path + "\"";
    const bool set = RegSetValueExA(key, "Corvanta", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}
