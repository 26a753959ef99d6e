// service_platform: signals, the runtime folders and processes on POSIX.
#include "service/service_platform.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void (*stop_request)() = nullptr;

gboolean on_signal(gpointer)
{
    if (stop_request != nullptr)
        stop_request();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void service_stop_on_request(void (*stop)())
{
    stop_request = stop;
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
}

std::vector<std::string> service_runtime_folders()
{
    std::vector<std::string> folders;
    // systemd's RuntimeDirectory=, possibly a list.
    if (const char* given = std::getenv("RUNTIME_DIRECTORY"); given != nullptr && *given != '\0') {
        const std::string list = given;
        folders.push_back(list.substr(0, list.find(':')));
    }
    if (const char* user = std::getenv("XDG_RUNTIME_DIR"); user != nullptr && *user == '/')
        folders.push_back(std::string(user) + "/corvanta");
    folders.emplace_back("/run/corvanta");
    return folders;
}

bool service_make_folder(const std::string& folder)
{
    return g_mkdir_with_parents(folder.c_str(), 0755) == 0;
}

long service_own_pid()
{
    return static_cast<long>(::getpid());
}

bool service_process_alive(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}
