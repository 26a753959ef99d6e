// shared_settings on Windows: %ProgramData%\Corvanta, whose settings file
// has Corvanta Time Service run the receiver. The service runs as
// LocalService and may set the clock, so it takes that file only from a
// folder nobody but administrators, SYSTEM and itself may change.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

// Setup's descriptor for the folder: administrators and SYSTEM own it,
// the service keeps its log and status there, users may read.
constexpr const wchar_t* shared_settings_descriptor =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;LS)(A;OICI;FRFX;;;BU)";

// The Corvanta folder in a known folder of the user token names (null: this
// process's user), without a trailing backslash; empty when the system names
// no such known folder.
std::string corvanta_folder_in(REFKNOWNFOLDERID folder, HANDLE token = nullptr);

// %ProgramData%\Corvanta.
inline std::string shared_settings_folder()
{
    return corvanta_folder_in(FOLDERID_ProgramData);
}

// DOMAIN\name of an account, or its SID as text when it has no name.
std::string account_name(PSID sid);

// Empty when nobody but administrators, SYSTEM, LocalService and
// TrustedInstaller may change what descriptor guards; else who else may,
// in words.
std::string others_may_change(PSECURITY_DESCRIPTOR descriptor);

// The same for a file or folder, read from the system.
std::string others_may_change(const std::string& path);
