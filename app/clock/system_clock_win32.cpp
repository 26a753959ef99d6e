// system_clock on Windows: the system time as a FILETIME, SetSystemTime, and
// the system's own time adjustment as the sign of a time service. A program
// without the right to set the clock asks Corvanta Time Service.
#include "clock/system_clock.h"

#include "clock/clock_pipe_win32.h"

#include <windows.h>

#include <chrono>

namespace {

std::int64_t from_file_time(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// To the system's best resolution: GetSystemTimeAsFileTime moves only at
// the timer tick.
std::int64_t precise_now_100ns()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return from_file_time(now);
}

constexpr std::int64_t ms_100ns = 10000;

bool in_service = false;

// GetSystemTimeAdjustmentPrecise (Windows 10 and later; not in mingw-w64's
// headers), looked up at run time.
using AdjustmentPrecise = BOOL(WINAPI*)(PDWORD64, PDWORD64, PBOOL);

// Whether the system applies periodic, programmed adjustments to the clock,
// that is, whether a time service is steering it; false when not known.
bool time_service_steers_clock()
{
    BOOL disabled = TRUE;
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (const auto precise = reinterpret_cast<AdjustmentPrecise>(
                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetSystemTimeAdjustmentPrecise")))) {
            DWORD64 adjustment = 0;
            DWORD64 increment = 0;
            return precise(&adjustment, &increment, &disabled) && !disabled;
        }
    }
    DWORD adjustment = 0;
    DWORD increment = 0;
    return GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && !disabled;
}

// The tightest error the Windows Time service is designed to keep on its own
// with an ordinary configuration: Microsoft's "Support boundary for
// high-accuracy time" gives 1 s (Windows 10 1607 / Server 2016 and later;
// earlier versions only the loose time Kerberos needs); 50 ms and 1 ms need
// special configurations and networks, which no API reports.
constexpr int time_service_bound_ms = 1000;

// The step through the service, which holds the right to set the clock.
ClockFailure ask_clock_service(std::int64_t delta)
{
    ClockStepRequest request{delta};
    ClockStepAnswer answer = ClockStepAnswer::failed;
    DWORD read = 0;
    if (!CallNamedPipeW(clock_pipe_name, &request, sizeof request, &answer, sizeof answer, &read, 3000)) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_SEM_TIMEOUT:
            return ClockFailure::no_clock_service;
        case ERROR_ACCESS_DENIED:
            return ClockFailure::not_a_time_setter;
        default:
            return ClockFailure::failed;
        }
    }
    if (read != sizeof answer)
        return ClockFailure::failed;
    switch (answer) {
    case ClockStepAnswer::stepped:
        return ClockFailure::none;
    case ClockStepAnswer::too_large:
    case ClockStepAnswer::too_soon:
        return ClockFailure::service_refused;
    case ClockStepAnswer::failed:
        break;
    }
    return ClockFailure::failed;
}

}  // namespace

void system_clock_in_service()
{
    in_service = true;
}

bool system_clock_set_100ns(std::int64_t time)
{
    if (time < 0)
        return false;
    FILETIME file;
    file.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) & 0xFFFFFFFFu);
    file.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
    SYSTEMTIME system;
    if (!FileTimeToSystemTime(&file, &system))
        return false;
    return SetSystemTime(&system) != FALSE;
}

bool system_clock_step_100ns(std::int64_t delta, ClockFailure* why)
{
    system_clock_raise_priority();
    // SetSystemTime takes whole milliseconds and drops the rest of the
    // target: the clock is read until the target falls within 20 us past a
    // millisecond (at most about one millisecond), so that what is dropped
    // is no more than that. The read that gives the target is the last
    // thing before the set.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    std::int64_t target = 0;
    do {
        target = precise_now_100ns() + delta;
    } while (((target % ms_100ns) + ms_100ns) % ms_100ns > 200 && std::chrono::steady_clock::now() < give_up);
    const bool ok = system_clock_set_100ns(target);
    const DWORD error = ok ? 0 : GetLastError();
    system_clock_restore_priority();
    if (ok)
        return true;
    const bool refused = error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_ACCESS_DENIED;
    const ClockFailure failure = refused && !in_service ? ask_clock_service(delta) : ClockFailure::failed;
    if (why != nullptr)
        *why = failure;
    return failure == ClockFailure::none;
}

// Windows has no documented call for the time service's state: W32Time
// keeps its phase offset, last sync and error to itself (w32tm /query
// /status reads them over its private RPC interface), and other NTP services
// report nothing at all. What the API does tell is whether the clock's rate
// is being programmed (GetSystemTimeAdjustment(Precise): adjustment enabled),
// which is how W32Time and other NTP services discipline the clock. That
// says a service steers the clock, not how well: it is taken for an error
// within the service's design bound, and any tighter max_error_ms is
// answered false.
bool system_clock_synchronised(int max_error_ms)
{
    return max_error_ms >= time_service_bound_ms && time_service_steers_clock();
}

std::string system_clock_failure_words()
{
    return {};
}
