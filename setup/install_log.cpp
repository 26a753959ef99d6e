// install_log: line handling of the log and the multi-pass removal.
#include "install_log.h"

#include "core/wide_text_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// The lines ended by a line feed, without it or the carriage return before
// it; text after the last one is ignored.
std::vector<std::string> complete_lines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = content.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(content.substr(start, lf > start && content[lf - 1] == '\r' ? lf - 1 - start : lf - start));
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

std::wstring lower(const std::string& text)
{
    std::wstring wide = to_wide(text);
    CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return wide;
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
        std::string path;
        if (get_shell_folder(folder.value_name, path))
            (folder.desktop ? found.desktops : found.programs).push_back(path);
    }
    for (const auto& folder : folders) {
        wchar_t path[MAX_PATH] = L"";
        if (SUCCEEDED(SHGetFolderPathW(nullptr, folder.csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
            (folder.desktop ? found.desktops : found.programs).push_back(to_utf8(path));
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

std::FILE* open_file(const std::string& path, const wchar_t* mode)
{
    return _wfopen(to_wide(path).c_str(), mode);
}

// A listed path that exists and may be removed, with what it is.
struct Listed {
    std::string path;
    bool directory;
};

// The log's lines that name what removal may take, as they stand now.
std::vector<Listed> existing_listed(const std::vector<std::string>& lines, const std::string& base_folder,
                                    const std::vector<std::wstring>& passed_over, const InstallerFolders& folders)
{
    std::vector<Listed> found;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const bool absolute = line.size() > 1 && line[1] == ':';
        if (!absolute && leaves_base(line))
            continue;
        const std::string path = absolute ? line : base_folder + line;
        if (std::find(passed_over.begin(), passed_over.end(), lower(path)) != passed_over.end())
            continue;
        const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (absolute && !installer_may_have_written(line, base_folder, directory, folders))
            continue;
        found.push_back({path, directory});
    }
    return found;
}

// False when the path stays; a folder that stays only because it holds what
// the log does not name counts as removed.
bool remove_one(const Listed& entry, bool& still_full)
{
    const std::wstring path = to_wide(entry.path);
    if (!entry.directory)
        return DeleteFileW(path.c_str()) != FALSE;
    if (RemoveDirectoryW(path.c_str()))
        return true;
    still_full = GetLastError() == ERROR_DIR_NOT_EMPTY;
    return false;
}

// A folder search, closed with its owner.
class FolderSearch {
public:
    FolderSearch(const std::wstring& folder, WIN32_FIND_DATAW& entry)
        : search_(FindFirstFileW((folder + L"\\*").c_str(), &entry))
    {
    }
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;
    ~FolderSearch()
    {
        if (found())
            FindClose(search_);
    }
    bool found() const { return search_ != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAW& entry) const { return FindNextFileW(search_, &entry) != FALSE; }

private:
    HANDLE search_;
};

// True when path is gone.
bool remove_tree_entry(const std::wstring& path, DWORD attributes, std::vector<std::string>& left)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        const DWORD rest = attributes & ~FILE_ATTRIBUTE_READONLY;
        SetFileAttributesW(path.c_str(), rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL);
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool contents_gone = true;
    if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry;
        const FolderSearch search(path, entry);
        for (bool more = search.found(); more; more = search.next(entry))
            if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0 &&
                !remove_tree_entry(path + L"\\" + entry.cFileName, entry.dwFileAttributes, left))
                contents_gone = false;
    }
    const bool removed = directory ? RemoveDirectoryW(path.c_str()) != FALSE : DeleteFileW(path.c_str()) != FALSE;
    if (!removed && contents_gone)
        left.push_back(to_utf8(path));
    return removed;
}

}  // namespace

bool get_shell_folder(const char* value_name, std::string& folder)
{
    const bool common = std::strcmp(value_name, "Common Desktop") == 0 || std::strcmp(value_name, "Common Programs") == 0;
    HKEY key;
    if (RegOpenKeyExW(common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[MAX_PATH] = L"";
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = RegQueryValueExW(key, to_wide(value_name).c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
                      (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (read)
        folder = to_utf8(std::wstring(buffer, wcsnlen(buffer, size / sizeof(wchar_t))));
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
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string with_backslash(std::string folder)
{
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += '\\';
    return folder;
}

bool create_directory_tree(const char* path)
{
    const std::wstring whole = to_wide(path);
    if (CreateDirectoryW(whole.c_str(), nullptr))
        return true;
    if (!path_exists(path))
        for (std::size_t i = 1; i <= whole.size(); ++i)
            if (i == whole.size() || whole[i] == L'\\')
                CreateDirectoryW(whole.substr(0, i).c_str(), nullptr);
    return path_exists(path);
}

bool read_whole_file(const std::string& path, std::string& content)
{
    std::FILE* file = open_file(path, L"rb");
    if (file == nullptr)
        return false;
    content.clear();
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.append(buffer, n);
    std::fclose(file);
    return true;
}

void append_log_line(const std::string& log_path, const char* text)
{
    if (!path_exists(log_path))
        return;
    if (std::FILE* log = open_file(log_path, L"ab")) {
        std::fprintf(log, "%s\r\n", text);
        std::fclose(log);
    }
}

bool remove_listed_paths(const std::string& base_folder, const std::string& log_path, std::vector<std::string>* left,
                         const std::string& removed_later)
{
    std::string content;
    if (!read_whole_file(log_path, content))
        return false;

    const std::vector<std::string> lines = complete_lines(content);
    const InstallerFolders folders = installer_folders();
    // The log goes last, once nothing else is left.
    const std::vector<std::wstring> passed_over{lower(log_path), lower(removed_later)};
    std::vector<std::string> stayed;
    for (int pass = 0; pass < 7; ++pass) {
        stayed.clear();
        bool failed = false;
        for (const Listed& entry : existing_listed(lines, base_folder, passed_over, folders)) {
            bool still_full = false;
            if (remove_one(entry, still_full))
                continue;
            failed = true;
            if (!still_full)
                stayed.push_back(entry.path);
        }
        if (!failed)
            break;
    }
    if (stayed.empty()) {
        // Now the folders that held the log can go too.
        DeleteFileW(to_wide(log_path).c_str());
        for (const Listed& entry : existing_listed(lines, base_folder, passed_over, folders)) {
            bool still_full = false;
            if (entry.directory)
                remove_one(entry, still_full);
        }
    }
    if (left != nullptr)
        *left = stayed;
    return true;
}

void remove_folder_tree(const std::string& folder, std::vector<std::string>& left)
{
    const std::wstring path = to_wide(folder);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        remove_tree_entry(path, attributes, left);
}
