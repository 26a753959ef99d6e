// install_log: line handling of the log and the multi-pass removal.
#include "install_log.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The lines ended by a line feed, without it; text after the last one is ignored.
std::vector<std::string> complete_lines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = content.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(content.substr(start, lf - start));
    return lines;
}

// A relative line that climbs out of the folder it is relative to.
bool leaves_base(const std::string& line)
{
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = line.size();
        if (line.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string lower(std::string text)
{
    CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool starts_with_folder(const std::string& path, std::string folder)
{
    if (folder.empty())
        return false;
    if (folder.back() != '\\')
        folder += '\\';
    return lower(path).rfind(lower(folder), 0) == 0;
}

// Where the installer put its shortcuts: the Shell Folders values it read,
// and the shell's own idea of the folders, to which the shell may since have
// rewritten those values. The values are read first: asking the shell
// rewrites them.
struct InstallerFolders {
    std::vector<std::string> desktops;
    std::vector<std::string> programs;
};

InstallerFolders installer_folders()
{
    const struct {
        const char* value_name;
        int csidl;
        bool desktop;
    } folders[] = {{"Desktop", CSIDL_DESKTOPDIRECTORY, true},
                   {"Common Desktop", CSIDL_COMMON_DESKTOPDIRECTORY, true},
                   {"Programs", CSIDL_PROGRAMS, false},
                   {"Common Programs", CSIDL_COMMON_PROGRAMS, false}};
    InstallerFolders found;
    for (const auto& folder : folders) {
        char path[MAX_PATH] = "";
        if (get_shell_folder(folder.value_name, path))
            (folder.desktop ? found.desktops : found.programs).push_back(path);
    }
    for (const auto& folder : folders) {
        char path[MAX_PATH] = "";
        if (SUCCEEDED(SHGetFolderPathA(nullptr, folder.csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
            (folder.desktop ? found.desktops : found.programs).push_back(path);
    }
    return found;
}

// The part of path below folder, or "" when path is not below it.
std::string below_folder(const std::string& path, const std::string& folder)
{
    return starts_with_folder(path, folder) ? path.substr(with_backslash(folder).size()) : "";
}

bool is_named(const std::string& path, const char* name)
{
    const std::size_t slash = path.find_last_of("\\/");
    return lower(path.substr(slash == std::string::npos ? 0 : slash + 1)) == lower(name);
}

// The absolute paths an installation writes into its log: anything below its
// own folder, its shortcut on a desktop, and the folders it made below a
// programs folder with its shortcuts in them. A log naming anything else (a
// system folder, another program's files) is not obeyed there.
bool installer_may_have_written(const std::string& path, const std::string& base_folder, bool directory,
                                const InstallerFolders& folders)
{
    if (leaves_base(path.substr(2)))
        return false;
    if (starts_with_folder(path, base_folder) || lower(path + "\\") == lower(base_folder))
        return true;
    if (!directory)
        for (const std::string& desktop : folders.desktops)
            if (lower(below_folder(path, desktop)) == lower(desktop_shortcut))
                return true;
    for (const std::string& programs : folders.programs) {
        std::string rest = below_folder(path, programs);
        while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/'))
            rest.pop_back();
        if (rest.empty())
            continue;
        if (directory)
            return true;
        for (const char* shortcut : start_menu_shortcuts)
            if (is_named(rest, shortcut))
                return true;
    }
    return false;
}

}  // namespace

bool get_shell_folder(const char* value_name, char* buffer)
{
    const bool common = std::strcmp(value_name, "Common Desktop") == 0 || std::strcmp(value_name, "Common Programs") == 0;
    HKEY key;
    if (RegOpenKeyExA(common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD size = MAX_PATH - 1;
    DWORD type = 0;
    const bool read = RegQueryValueExA(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                          ERROR_SUCCESS &&
                      (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (read)
        buffer[size < MAX_PATH ? size : MAX_PATH - 1] = '\0';
    return read;
}

bool start_menu_levels(const std::string& name, std::vector<std::string>& levels)
{
    levels.clear();
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string level = name.substr(start, end - start);
        if (level == "." || level == "..")
            return false;
        if (!level.empty())
            levels.push_back(level);
        start = end + 1;
    }
    return true;
}

bool path_exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string with_backslash(std::string folder)
{
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += '\\';
    return folder;
}

bool create_directory_tree(const char* path)
{
    if (CreateDirectoryA(path, nullptr))
        return true;
    if (!path_exists(path)) {
        char copy[264];
        std::strncpy(copy, path, sizeof copy - 1);
        copy[sizeof copy - 1] = '\0';
        const std::size_t length = std::strlen(copy);
        for (std::size_t i = 1; i < length; ++i)
            if (copy[i] == '\\')
                copy[i] = '\0';
        for (std::size_t i = 1; i <= length; ++i) {
            if (i == length || copy[i] == '\0') {
                CreateDirectoryA(copy, nullptr);
                if (i < length)
                    copy[i] = '\\';
            }
        }
    }
    return path_exists(path);
}

void append_log_line(const std::string& log_path, const char* text)
{
    if (!path_exists(log_path))
        return;
    if (std::FILE* log = std::fopen(log_path.c_str(), "a")) {
        std::fprintf(log, "%s\n", text);
        std::fclose(log);
    }
}

bool remove_listed_paths(const std::string& base_folder, const std::string& log_path)
{
    std::FILE* log = std::fopen(log_path.c_str(), "r");
    if (log == nullptr)
        return false;
    std::string content;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;)
        content.append(buffer, n);
    std::fclose(log);
    DeleteFileA(log_path.c_str());

    const std::vector<std::string> lines = complete_lines(content);
    const InstallerFolders folders = installer_folders();
    for (int pass = 0; pass < 7; ++pass) {
        bool failed = false;
        for (const std::string& line : lines) {
            if (line.empty())
                continue;
            const bool absolute = line.size() > 1 && line[1] == ':';
            if (!absolute && leaves_base(line))
                continue;
            const std::string path = absolute ? line : base_folder + line;
            const DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                continue;
            const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (absolute && !installer_may_have_written(line, base_folder, directory, folders))
                continue;
            const bool removed = directory ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str());
            failed = failed || !removed;
        }
        if (!failed)
            break;
    }
    return true;
}
