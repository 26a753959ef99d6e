// autorun on Linux: an XDG autostart entry naming the running executable.
#include "core/autorun.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME/.config is used, and
// with no HOME the folder becomes /.config/autostart.
std::string autostart_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/autostart";
}

std::string entry_path()
{
    return autostart_folder() + "/corvanta.desktop";
}

// An Exec value: the path quoted, with the characters the format reserves escaped.
std::string quoted_exec(const std::string& path)
{
    // Each reserved character gets a backslash before it: /opt/a$b becomes "/opt/a\$b", quotes
    // included.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int autorun_register()
{
    char exe[768];
    // readlink writes no terminating NUL, so one byte of the buffer is kept for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 0;
    exe[n] = '\0';
    const std::string folder = autostart_folder();
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    const std::string path = entry_path();
    // Written to a .new file and renamed over the entry, so the entry is replaced whole; on any
    // failure the temporary file is removed.
    const std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr)
        return 0;
    std::fprintf(f, "[Desktop Entry]\nType=Application\nName=Corvanta\nExec=%s\nIcon=corvanta\n"
                    "X-GNOME-Autostart-enabled=true\n",
                 quoted_exec(exe).c_str());
    const bool ok = std::fclose(f) == 0;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return 0;
    }
    return 1;
}

int autorun_unregister()
{
    // 1 only when the entry existed and was removed.
    return std::remove(entry_path().c_str()) == 0 ? 1 : 0;
}
