// program_files on Linux: /proc/self/exe, XDG folders, a lock in the runtime folder.
#include "core/program_files.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string config_home()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

bool make_folders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0700);
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Through a temporary file, so that a copy cut short never passes for the settings.
bool copy_file(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    const std::string temp = to + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), to.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string program_file()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

void enter_program_folder()
{
    const std::string path = program_file();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (chdir(folder.c_str()) != 0) {
        // Files are then looked for in the current directory.
    }
}

std::vector<std::string> program_command_as_administrator(const std::vector<std::string>& options)
{
    std::vector<std::string> command{"pkexec", program_file()};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

std::string choose_settings_file()
{
    // An installed program's folder belongs to the package, even when root
    // may write to it: an upgrade would replace root's settings there.
    const bool installed = access("corvanta.installed", F_OK) == 0;
    if (!installed && access(".", W_OK) == 0)
        return "./corvanta.ini";
    const std::string folder = config_home() + "/corvanta";
    const std::string file = folder + "/corvanta.ini";
    if (access(file.c_str(), F_OK) == 0)
        return file;
    // First use: the shipped settings beside the program are the user's
    // start. Where no copy can be made they are read as they are, and a
    // change is not kept (no folder to keep it in); root, who could write
    // them, starts from the defaults instead.
    if (!make_folders(folder) || !copy_file("./corvanta.ini", file))
        return access("./corvanta.ini", R_OK) == 0 && (!installed || geteuid() != 0) ? "./corvanta.ini" : file;
    return file;
}

std::string message_catalog_folder()
{
    return "../share/locale";
}

std::string choose_help_file()
{
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    const char* language = std::getenv("LANGUAGE");
    const bool russian = (messages != nullptr && std::strncmp(messages, "ru", 2) == 0) ||
                         (language != nullptr && std::strncmp(language, "ru", 2) == 0 &&
                          messages != nullptr && std::strcmp(messages, "C") != 0);
    return russian ? "corvanta_ru.chm" : "corvanta.chm";
}

void hold_running_copy_lock()
{
    // The user's runtime folder is the user's own; /tmp is shared, so there
    // the name carries the user.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = runtime != nullptr && runtime[0] == '/'
                                 ? std::string(runtime) + "/MutexCorvanta"
                                 : "/tmp/MutexCorvanta-" + std::to_string(getuid());
    // Kept open until the process ends: the lock is the sign of a running copy.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        flock(fd, LOCK_SH | LOCK_NB);
}
