// desktop_user: the shell's process is the desktop user's; its token opens
// that user's hive and starts programs with that user's rights.
#include "core/desktop_user_win32.h"

#include <tlhelp32.h>
#include <userenv.h>

#include <memory>

namespace {

// The shell's process: the owner of the shell window, or else (a shell that
// names no window, as Wine's) the explorer.exe of this session.
DWORD shell_process_id()
{
    DWORD found = 0;
    if (HWND shell = GetShellWindow())
        GetWindowThreadProcessId(shell, &found);
    if (found != 0)
        return found;
    DWORD own_session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &own_session);
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && found == 0;
         more = Process32NextW(snapshot.get(), &entry)) {
        DWORD session = 0;
        if (lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0 && ProcessIdToSessionId(entry.th32ProcessID, &session) &&
            session == own_session)
            found = entry.th32ProcessID;
    }
    return found;
}

// Starting with another token wants the right to assign a primary token,
// which administrators lack; the secondary logon service then starts it
// (CreateProcessWithToken). Tried second: Wine's starts it with the caller's
// own token.
bool start_with_token(HANDLE token, std::wstring& command_line, const wchar_t* folder, STARTUPINFOW& startup,
                      PROCESS_INFORMATION& started)
{
    // The user's own environment, not this process's, which may be another
    // administrator's.
    void* environment = nullptr;
    if (!CreateEnvironmentBlock(&environment, token, FALSE))
        environment = nullptr;
    const std::unique_ptr<void, BOOL(WINAPI*)(void*)> environment_owner(environment, DestroyEnvironmentBlock);
    if (CreateProcessAsUserW(token, nullptr, command_line.data(), nullptr, nullptr, FALSE,
                             NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT, environment, folder, &startup,
                             &started))
        return true;
    return GetLastError() == ERROR_PRIVILEGE_NOT_HELD &&
           CreateProcessWithTokenW(token, 0, nullptr, command_line.data(), NORMAL_PRIORITY_CLASS, nullptr, folder,
                                   &startup, &started);
}

}  // namespace

UniqueHandle desktop_user_token()
{
    const DWORD shell_process = shell_process_id();
    if (shell_process == 0)
        return UniqueHandle();
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process));
    HANDLE token = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &token))
        return UniqueHandle();
    const UniqueHandle shell_token(token);
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(shell_token.get(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_IMPERSONATE,
                          nullptr, SecurityImpersonation, TokenPrimary, &primary))
        return UniqueHandle();
    return UniqueHandle(primary);
}

bool running_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    const UniqueHandle own(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return !GetTokenInformation(own.get(), TokenElevation, &elevation, sizeof elevation, &size) ||
           elevation.TokenIsElevated != 0;
}

HKEY desktop_user_hive()
{
    const UniqueHandle token = desktop_user_token();
    HKEY hive = nullptr;
    if (token && ImpersonateLoggedOnUser(token.get())) {
        const LONG opened = RegOpenCurrentUser(KEY_READ | KEY_WRITE, &hive);
        RevertToSelf();
        if (opened == ERROR_SUCCESS)
            return hive;
    }
    return nullptr;
}

DesktopStart start_as_desktop_user(std::wstring command_line, const std::wstring& folder, PROCESS_INFORMATION& started)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    const wchar_t* in = folder.empty() ? nullptr : folder.c_str();
    if (!running_elevated())
        return CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, in,
                              &startup, &started)
                   ? DesktopStart::started
                   : DesktopStart::failed;
    const UniqueHandle token = desktop_user_token();
    if (!token)
        return DesktopStart::no_desktop_user;
    return start_with_token(token.get(), command_line, in, startup, started) ? DesktopStart::started
                                                                              : DesktopStart::failed;
}
