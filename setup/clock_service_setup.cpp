// clock_service_setup: the service manager's and the local groups' calls.
#include "clock_service_setup.h"

#include "clock/clock_pipe_win32.h"
#include "core/desktop_user_win32.h"
#include "core/wide_text_win32.h"
#include "service/shared_settings_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

#include <memory>

namespace {

// The service manager's handles, closed with their owner.
class ServiceHandle {
public:
    // Owns one SC_HANDLE, and copying is deleted so the handle is closed exactly once. A failed
    // open leaves it holding null, which callers test through operator bool.
    explicit ServiceHandle(SC_HANDLE h = nullptr) : h_(h) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle()
    {
        if (h_ != nullptr)
            CloseServiceHandle(h_);
    }
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

// Waits up to ten seconds for the service to reach state.
bool wait_for_state(SC_HANDLE service, DWORD state)
{
    // 100 polls of 100 ms each make the ten seconds. A failed status query ends the wait at once
    // and returns false.
    for (int i = 0; i < 100; ++i) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status))
            return false;
        if (status.dwCurrentState == state)
            return true;
        Sleep(100);
    }
    return false;
}

// The group, and the user at the desktop (or whoever runs setup) in it.
void make_setters_group()
{
    LOCALGROUP_INFO_1 group{const_cast<LPWSTR>(clock_setters_group),
                            const_cast<LPWSTR>(L"May have Corvanta Time Service set the clock")};
    // The result is ignored, so a group left by an earlier installation stays and the member step
    // below still runs.
    NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&group), nullptr);
    UniqueHandle token = desktop_user_token();
    // With no desktop user's token, whoever runs setup is added instead.
    if (!token) {
        HANDLE own = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own))
            token.reset(own);
    }
    BYTE buffer[512];
    DWORD size = 0;
    // A TokenUser record larger than the 512-byte buffer makes GetTokenInformation fail, and then
    // no member is added. Adding a user who is already a member fails, and that failure is also
    // ignored.
    if (!token || !GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
        return;
    LOCALGROUP_MEMBERS_INFO_0 member{reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid};
    NetLocalGroupAddMembers(nullptr, clock_setters_group, 0, reinterpret_cast<LPBYTE>(&member), 1);
}

// Stops the service and waits for its process to end.
void stop_service(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    HANDLE process = nullptr;
    // The process handle is opened before the stop, while the status still names the process. The
    // wait below can then see the process end even after the service manager already reports it
    // stopped.
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &size) &&
        status.dwProcessId != 0)
        process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
    SERVICE_STATUS stopped{};
    // A service that is not running still goes through the state wait, which returns at once. Any
    // other refusal skips that wait, but the wait on the process still runs, for up to ten
    // seconds.
    if (ControlService(service, SERVICE_CONTROL_STOP, &stopped) || GetLastError() == ERROR_SERVICE_NOT_ACTIVE)
        wait_for_state(service, SERVICE_STOPPED);
    if (process != nullptr) {
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

// Taking over what another user made needs these, held by administrators
// but off until enabled.
void enable_ownership_privileges()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    const UniqueHandle own(token);
    // Each privilege is adjusted on its own, so a lookup that fails for one leaves the other
    // unaffected. All failures are ignored, and the later SetNamedSecurityInfoW reports any right
    // that is lacking.
    for (const wchar_t* name : {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege"}) {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
}

// Releases the descriptor that ConvertStringSecurityDescriptorToSecurityDescriptorW allocated.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

DWORD secure_shared_settings(const std::string& shipped_settings)
{
    const std::string folder = shared_settings_folder();
    if (folder.empty())
        return ERROR_PATH_NOT_FOUND;
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(shared_settings_descriptor, SDDL_REVISION_1, &made,
                                                              nullptr))
        return GetLastError();
    // The descriptor stays alive until return, because owner and list below point into it.
    const std::unique_ptr<void, LocalFreer> descriptor(made);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, made, FALSE};
    // CreateDirectoryW applies the attributes only to a folder it makes. A folder that was already
    // there keeps its old security until the call below.
    if (!CreateDirectoryW(to_wide(folder).c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    // One that was there, whoever made it, is the administrators' now.
    enable_ownership_privileges();
    PSID owner = nullptr;
    PACL list = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(made, &owner, &defaulted);
    GetSecurityDescriptorDacl(made, &present, &list, &defaulted);
    std::wstring path = to_wide(folder);
    // PROTECTED drops the entries inherited from the parent folder, so the descriptor's entries
    // alone apply.
    if (const DWORD error = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                                  owner, nullptr, list, nullptr);
        error != ERROR_SUCCESS)
        return error;
    path += L"\\corvanta.ini";
    // With TRUE, an existing settings file is kept rather than overwritten.
    if (!CopyFileW(to_wide(shipped_settings).c_str(), path.c_str(), TRUE) && GetLastError() != ERROR_FILE_EXISTS)
        return GetLastError();
    // The settings, new or kept, take the folder's entries and nothing else.
    ACL empty{};
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        return GetLastError();
    // path now names the settings file. An empty list that is UNPROTECTED leaves the file with
    // only the entries it inherits from the folder.
    return SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     UNPROTECTED_DACL_SECURITY_INFORMATION,
                                 owner, nullptr, &empty, nullptr);
}

void stop_clock_service()
{
    // Either open failing leaves service null, and then nothing is stopped and no error is
    // reported.
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ServiceHandle service(manager ? OpenServiceW(manager.get(), clock_service_name, SERVICE_STOP | SERVICE_QUERY_STATUS)
                                        : nullptr);
    if (service)
        stop_service(service.get());
}

DWORD install_clock_service(const std::string& program)
{
    // Before the service starts: it admits the group it finds then.
    make_setters_group();
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return GetLastError();
    // The quotes keep a program path with spaces whole, for example "C:\Program Files\x.exe"
    // --service.
    const std::wstring command = L"\"" + to_wide(program) + L"\" --service";
    SC_HANDLE made = CreateServiceW(manager.get(), clock_service_name, clock_service_display_name, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", nullptr);
    // An earlier installation's service now runs this program.
    if (made == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
        made = OpenServiceW(manager.get(), clock_service_name, SERVICE_ALL_ACCESS);
        // The raw handle is closed here, because no ServiceHandle owns it yet. If OpenServiceW
        // fails, made stays null and the check below returns that error.
        if (made != nullptr &&
            !ChangeServiceConfigW(made, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  command.c_str(), nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", nullptr,
                                  clock_service_display_name)) {
            const DWORD error = GetLastError();
            CloseServiceHandle(made);
            return error;
        }
    }
    const ServiceHandle service(made);
    if (!service)
        return GetLastError();
    SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(
        L"Sets the clock for Corvanta's users who may not set it themselves: members of Corvanta Time Setters.")};
    // The results of the three ChangeServiceConfig2W calls are ignored, so the installation goes
    // on without the description, the delayed start or the restarts.
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
    // Each of the first three failures restarts the service after 60000 ms, one minute. The count
    // of failures is reset after 86400 s, one day, without a failure.
    SC_ACTION restart[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 3, restart};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return GetLastError();
    // The wait is bounded at ten seconds, and a service still starting then is reported as
    // ERROR_SERVICE_REQUEST_TIMEOUT.
    return wait_for_state(service.get(), SERVICE_RUNNING) ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

bool remove_clock_service()
{
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    const ServiceHandle service(
        OpenServiceW(manager.get(), clock_service_name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    // A service that does not exist counts as removed; any other failure to open it does not.
    if (!service)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    // Stopped first: its program file is free to be removed once it has ended.
    stop_service(service.get());
    // A service already marked for deletion counts as deleted. It goes once its last handle
    // closes.
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return false;
    // The group is removed only after the service is deleted, and its result is ignored.
    NetLocalGroupDel(nullptr, clock_setters_group);
    return true;
}
