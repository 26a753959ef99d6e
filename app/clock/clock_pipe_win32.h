// clock_pipe_win32: what the window program and Corvanta Time Service say to
// each other over \\.\pipe\corvanta-clock: one step, one answer.
#pragma once

#include <cstdint>

inline constexpr const wchar_t* clock_pipe_name = L"\\\\.\\pipe\\corvanta-clock";
inline constexpr const wchar_t* clock_service_name = L"CorvantaTime";
inline constexpr const wchar_t* clock_service_display_name = L"Corvanta Time Service";
// The local group whose members may ask for a step, made by setup.
inline constexpr const wchar_t* clock_setters_group = L"Corvanta Time Setters";

// The request: the step in 100-ns units, applied where the clock stands when
// the service sets it.
struct ClockStepRequest {
    std::int64_t delta_100ns;
};

// Called by Corvanta Time Service for its own process: a step its own token
// is refused is then failed, never asked of the service, itself.
void system_clock_in_service();

enum class ClockStepAnswer : std::int32_t {
    stepped = 0,
    too_large = 1,  // the time after the step lies outside what the program believes
    too_soon = 2,   // less than a second after the last step
    failed = 3,     // the service could not set the clock
};
