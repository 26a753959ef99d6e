// shared_settings on Windows: %ProgramData%\Corvanta, whose settings file
// has Corvanta Time Service run the receiver. The service runs as
// LocalService and may set the clock, so it takes that file only from a
// folder nobody but administrators, SYSTEM and itself may change.
#pragma once

#include <windows.h>

#include <string>

// Setup's descriptor for the folder: administrators and SYSTEM own it,
// the service keeps its log and status there, users may read.
constexpr const wchar_t* shared_settings_descriptor =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;LS)(A;OICI;FRFX;;;BU)";

// %ProgramData%\Corvanta, without a trailing backslash; empty when the
// system does not say where %ProgramData% is.
std::string shared_settings_folder();

// Empty when nobody but administrators, SYSTEM, LocalService and
// TrustedInstaller may change what descriptor guards; else who else may,
// in words.
std::string others_may_change(PSECURITY_DESCRIPTOR descriptor);

// The same for a file or folder, read from the system.
std::string others_may_change(const std::string& path);
