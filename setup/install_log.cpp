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

std::string shell_folder(int csidl)
{
    char path[MAX_PATH] = "";
    return SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? path : "";
}

// The absolute paths an installation writes into its log: anything below its
// own folder, a shortcut on a desktop, and a Start Menu folder of programs
// with its shortcuts. A log naming anything else (a system folder, another
// program's files) is not obeyed there.
bool installer_may_have_written(const std::string& path, const std::string& base_folder)
{
    if (leaves_base(path.substr(2)))
        return false;
    if (starts_with_folder(path, base_folder) || lower(path + "\\") == lower(base_folder))
        return true;
    const bool shortcut = lower(path).size() > 4 && lower(path).compare(path.size() - 4, 4, ".lnk") == 0;
    for (int desktop : {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY}) {
        const std::string folder = shell_folder(desktop);
        if (shortcut && starts_with_folder(path, folder) && path.find('\\', folder.size() + 1) == std::string::npos)
            return true;
    }
    for (int programs : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
        const std::string folder = shell_folder(programs);
        if (!starts_with_folder(path, folder))
            continue;
        const std::size_t below = path.find('\\', folder.size() + 1);
        // The Start Menu folder itself, or a shortcut directly in it.
        if (below == std::string::npos || (shortcut && path.find('\\', below + 1) == std::string::npos))
            return true;
    }
    return false;
}

}  // namespace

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
    for (int pass = 0; pass < 7; ++pass) {
        bool failed = false;
        for (const std::string& line : lines) {
            if (line.empty())
                continue;
            const bool absolute = line.size() > 1 && line[1] == ':';
            if (absolute ? !installer_may_have_written(line, base_folder) : leaves_base(line))
                continue;
            const std::string path = absolute ? line : base_folder + line;
            const DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                continue;
            const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str())
                                                                         : DeleteFileA(path.c_str());
            failed = failed || !removed;
        }
        if (!failed)
            break;
    }
    return true;
}
