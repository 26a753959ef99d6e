// service_platform: console control, the runtime folder and processes on Windows.
#include "service/service_platform.h"

#include "core/file_replace.h"
#include "service/shared_settings_win32.h"

#include <glib.h>
#include <windows.h>

namespace {

void (*stop_request)() = nullptr;

// With no callback, FALSE passes the event to the next handler; otherwise TRUE marks it handled,
// so that for Ctrl+C the process keeps running while the loop stops.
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
    // The user's local application data, then %ProgramData%\Corvanta: the
    // service's, beside the shared settings that start its job.
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "corvanta", nullptr);
    // The user's folder first; the shared one is added only when shared_settings_folder names one.
    std::vector<std::string> folders{folder};
    g_free(folder);
    if (std::string shared = shared_settings_folder(); !shared.empty())
        folders.push_back(std::move(shared));
    return folders;
}

std::string service_make_folder(const std::string& folder)
{
    // Only making the folder is checked here, not its owner or rights; any error reads "cannot
    // make it".
    return g_mkdir_with_parents(folder.c_str(), 0755) == 0 ? std::string() : std::string("cannot make it");
}

bool service_write_status(const std::string& folder, const std::string& text)
{
    return file_replace_contents(folder + "/status", text) == 0;
}

bool service_read_status(const std::string& folder, std::string& text)
{
    gchar* contents = nullptr;
    gsize length = 0;
    const std::string path = folder + "/status";
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return false;
    text.assign(contents, length);
    g_free(contents);
    return true;
}

void service_remove_status(const std::string& folder)
{
    const std::string path = folder + "/status";
    DeleteFileA(path.c_str());
}

// The service control manager is told by the service wrapper, not here.
void service_notify(const std::string&) {}

std::string service_run_as(const std::string&, const std::string&)
{
    return "--user is for POSIX systems";
}

bool service_stderr_is_journal()
{
    return false;
}

long service_own_pid()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool service_process_alive(long pid)
{
    // A process that cannot be opened for want of rights still exists, so access denied counts as
    // alive; any other failure means none runs.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A process that has ended gives an exit code other than STILL_ACTIVE, and so counts as not
    // alive.
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}
