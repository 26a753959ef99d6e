// service_platform: console control, the runtime folder and processes on Windows.
#include "service/service_platform.h"

#include <glib.h>
#include <windows.h>

namespace {

void (*stop_request)() = nullptr;

BOOL WINAPI on_console_control(DWORD)
{
    if (stop_request == nullptr)
        return FALSE;
    stop_request();
    return TRUE;
}

}  // namespace

void service_stop_on_request(void (*stop)())
{
    stop_request = stop;
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

std::vector<std::string> service_runtime_folders()
{
    // The user's local application data.
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "corvanta", nullptr);
    std::vector<std::string> folders{folder};
    g_free(folder);
    return folders;
}

bool service_make_folder(const std::string& folder)
{
    return g_mkdir_with_parents(folder.c_str(), 0755) == 0;
}

long service_own_pid()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool service_process_alive(long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}
