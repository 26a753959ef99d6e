// clock_service on Windows: the service's control, the pipe it listens on
// (SYSTEM, Administrators and Corvanta Time Setters only), the checks on a
// step, and an event log entry for each with the caller's account. When the
// shared settings in %ProgramData%\Corvanta ask for it, the headless job runs
// on a thread of its own, its events in the event log and a log file there.
#include "service/clock_service.h"

#include "clock/clock_pipe_win32.h"
#include "clock/system_clock.h"
#include "core/build_date.h"
#include "core/settings.h"
#include "core/wide_text_win32.h"
#include "service/command_line.h"
#include "service/headless.h"
#include "service/service_platform.h"
#include "service/shared_settings_win32.h"

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;

void report_state(DWORD state)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    SetServiceStatus(status_handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*)
{
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        report_state(SERVICE_STOP_PENDING);
        SetEvent(stop_event);
    }
    return NO_ERROR;
}

// The right to set the clock is the service account's, off until enabled.
void enable_time_privilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

// SYSTEM and Administrators, and the setters' group where setup made it:
// nobody else may even connect.
std::wstring pipe_descriptor()
{
    std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    wchar_t domain[256];
    DWORD domain_size = 256;
    SID_NAME_USE use;
    LPWSTR text = nullptr;
    if (LookupAccountNameW(nullptr, clock_setters_group, sid, &sid_size, domain, &domain_size, &use) &&
        ConvertSidToStringSidW(sid, &text)) {
        sddl += L"(A;;GRGW;;;" + std::wstring(text) + L")";
        LocalFree(text);
    }
    return sddl;
}

// DOMAIN\name of the pipe's client, as it identifies itself.
std::wstring caller_account(HANDLE pipe)
{
    std::wstring account = L"(unknown)";
    if (!ImpersonateNamedPipeClient(pipe))
        return account;
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        BYTE buffer[512];
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
            account = to_wide(account_name(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
        CloseHandle(token);
    }
    RevertToSelf();
    return account;
}

// The time a step would give must be one the program itself would set: from
// the day it was built to twenty years after.
bool within_program_limits(std::int64_t delta)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::int64_t target =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) + delta;
    constexpr std::int64_t day_100ns = 864000000000LL;
    constexpr std::int64_t days_1601_to_1970 = 134774;
    const CivilDate built = program_build_date();
    const CivilDate last{built.year + 20, built.month, built.day};
    const std::int64_t first_day = days_from_civil(built) + days_1601_to_1970;
    const std::int64_t last_day = days_from_civil(last) + days_1601_to_1970;
    return target >= first_day * day_100ns && target < (last_day + 1) * day_100ns;
}

void log_event(WORD type, const std::wstring& text)
{
    if (HANDLE source = RegisterEventSourceW(nullptr, clock_service_display_name)) {
        const wchar_t* strings[] = {text.c_str()};
        ReportEventW(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
}

// The job's log file, this run's events only.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
std::unique_ptr<std::FILE, FileCloser> job_log;
std::mutex job_log_lock;

void log_job_event(int priority, const std::string& line)
{
    log_event(priority <= 3 ? EVENTLOG_ERROR_TYPE : priority == 4 ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE,
              to_wide(line));
    const std::lock_guard<std::mutex> hold(job_log_lock);
    if (job_log) {
        std::fputs((line + '\n').c_str(), job_log.get());
        std::fflush(job_log.get());
    }
}

// The shared settings file, when it exists, asks the service to run the
// job and only administrators may change it: the folder the job keeps its
// status and log in; empty otherwise.
std::string job_folder()
{
    const std::string folder = shared_settings_folder();
    const std::string settings = folder + "\\corvanta.ini";
    if (folder.empty() || GetFileAttributesW(to_wide(settings).c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    settings_set_file_name(settings);
    bool asked = false;
    settings_get_bool("service_runs_receiver", asked, false);
    if (!asked)
        return {};
    for (const std::string& path : {folder, settings})
        if (const std::string others = others_may_change(path); !others.empty()) {
            log_event(EVENTLOG_ERROR_TYPE, to_wide("Corvanta Time Service does not run the receiver: " + path +
                                                   " may be changed by others than administrators (" + others +
                                                   "). Run Corvanta's setup again to make it safe."));
            return {};
        }
    return folder;
}

std::thread start_job(const std::string& folder)
{
    command_line_set_up_messages();
    job_log.reset(_wfopen(to_wide(folder + "\\service.log").c_str(), L"w"));
    headless_set_log_sink(log_job_event);
    return std::thread([folder] { headless_run(folder + "\\corvanta.ini", {}, folder); });
}

void stop_job(std::thread& job)
{
    headless_stop();
    job.join();
    headless_set_log_sink(nullptr);
    const std::lock_guard<std::mutex> hold(job_log_lock);
    job_log.reset();
}

// One request: checked, carried out and logged with the caller's account.
ClockStepAnswer answer_request(HANDLE pipe, const ClockStepRequest& request,
                               std::optional<std::chrono::steady_clock::time_point>& last_step)
{
    const std::wstring caller = caller_account(pipe);
    const auto now = std::chrono::steady_clock::now();
    ClockStepAnswer answer = ClockStepAnswer::stepped;
    if (!within_program_limits(request.delta_100ns))
        answer = ClockStepAnswer::too_large;
    else if (last_step && now - *last_step < std::chrono::seconds(1))
        answer = ClockStepAnswer::too_soon;
    else if (!system_clock_step_100ns(request.delta_100ns))
        answer = ClockStepAnswer::failed;
    // Every try on the clock counts, set or not, from its end: at most one a second.
    if (answer == ClockStepAnswer::stepped || answer == ClockStepAnswer::failed)
        last_step = std::chrono::steady_clock::now();
    static const wchar_t* const outcomes[] = {L"stepped the clock", L"refused: outside the program's dates",
                                              L"refused: less than a second after the last step",
                                              L"could not set the clock"};
    wchar_t text[512];
    std::swprintf(text, 512, L"A step of %+.3f s for %ls: %ls.", static_cast<double>(request.delta_100ns) / 1e7,
                  caller.c_str(), outcomes[static_cast<int>(answer)]);
    log_event(answer == ClockStepAnswer::stepped ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE, text);
    return answer;
}

// Waits for an overlapped operation on the pipe, or for the stop request.
// False when stopped or failed.
bool finish_io(HANDLE pipe, OVERLAPPED& io, BOOL started, DWORD* transferred)
{
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_PIPE_CONNECTED)
        return false;
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
        return true;
    const HANDLE waited[] = {stop_event, io.hEvent};
    if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) == WAIT_OBJECT_0) {
        CancelIo(pipe);
        return false;
    }
    DWORD ignored = 0;
    return GetOverlappedResult(pipe, &io, transferred != nullptr ? transferred : &ignored, FALSE) != FALSE;
}

// Until stopped: one client at a time, each wait shared with the stop request.
void serve_pipe()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pipe_descriptor().c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::optional<std::chrono::steady_clock::time_point> last_step;
    while (WaitForSingleObject(stop_event, 0) == WAIT_TIMEOUT) {
        HANDLE pipe = CreateNamedPipeW(clock_pipe_name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       1, sizeof(ClockStepAnswer), sizeof(ClockStepRequest), 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE)
            break;
        OVERLAPPED io{};
        io.hEvent = event;
        ResetEvent(event);
        ClockStepRequest request{};
        DWORD read = 0;
        if (finish_io(pipe, io, ConnectNamedPipe(pipe, &io), nullptr)) {
            ResetEvent(event);
            if (finish_io(pipe, io, ReadFile(pipe, &request, sizeof request, &read, &io), &read) &&
                read == sizeof request) {
                const ClockStepAnswer answer = answer_request(pipe, request, last_step);
                ResetEvent(event);
                DWORD written = 0;
                finish_io(pipe, io, WriteFile(pipe, &answer, sizeof answer, &written, &io), &written);
                FlushFileBuffers(pipe);
            }
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    }
    CloseHandle(event);
    LocalFree(descriptor);
}

void WINAPI service_main(DWORD, LPWSTR*)
{
    status_handle = RegisterServiceCtrlHandlerExW(clock_service_name, control, nullptr);
    if (status_handle == nullptr)
        return;
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    enable_time_privilege();
    report_state(SERVICE_RUNNING);
    log_event(EVENTLOG_INFORMATION_TYPE, L"Corvanta Time Service started.");
    std::thread job;
    if (const std::string folder = job_folder(); !folder.empty())
        job = start_job(folder);
    serve_pipe();
    if (job.joinable()) {
        // The job goes on when the pipe could not be served.
        WaitForSingleObject(stop_event, INFINITE);
        stop_job(job);
    }
    log_event(EVENTLOG_INFORMATION_TYPE, L"Corvanta Time Service stopped.");
    report_state(SERVICE_STOPPED);
}

}  // namespace

int clock_service_run()
{
    // Its own refusals are final: asking its own pipe would wait on itself.
    system_clock_in_service();
    wchar_t name[] = L"CorvantaTime";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
