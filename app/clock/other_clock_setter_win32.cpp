// other_clock_setter on Windows: the Windows Time service, from the service
// manager (is it running) and its registry key (where it takes the time).
// Its last sync is kept behind its private interface; a running service of
// any type but NoSync sets the clock every so often, which is what counts.
#include "clock/other_clock_setter.h"

#include <windows.h>

#include <glib.h>

#include <chrono>

namespace {

std::string registry_text(HKEY key, const wchar_t* name)
{
    wchar_t data[512] = {};
    DWORD size = sizeof data - sizeof data[0];
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::string();
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(data), -1, nullptr, nullptr, nullptr);
    std::string text = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    return text;
}

}  // namespace

bool windows_time_running()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    bool running = false;
    if (SC_HANDLE service = OpenServiceW(manager, L"W32Time", SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
                  status.dwCurrentState != SERVICE_STOP_PENDING;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return running;
}

WindowsTimeSetup windows_time_setup(bool running)
{
    WindowsTimeSetup setup;
    setup.running = running;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return setup;
    setup.type = registry_text(key, L"Type");
    setup.ntp_server = registry_text(key, L"NtpServer");
    RegCloseKey(key);
    return setup;
}

std::string other_clock_setter_text()
{
    static std::string text;
    static std::chrono::steady_clock::time_point looked{};
    const auto now = std::chrono::steady_clock::now();
    if (looked == std::chrono::steady_clock::time_point{} || now - looked >= std::chrono::minutes(1)) {
        looked = now;
        text = windows_time_text(windows_time_setup(windows_time_running()));
    }
    return text;
}
