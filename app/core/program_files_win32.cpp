// program_files on Windows: the module's folder, the user's settings in
// %APPDATA%\Corvanta, the help file by the locale's code page, and the named
// mutex.
#include "core/program_files.h"

#include "core/wide_text_win32.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

bool file_exists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// %APPDATA%\Corvanta, made when missing; empty when there is none.
std::wstring user_settings_folder()
{
    PWSTR roaming = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &roaming)))
        return {};
    std::wstring folder = std::wstring(roaming) + L"\\Corvanta";
    CoTaskMemFree(roaming);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return folder;
}

// Through a temporary file, so that a copy cut short never passes for the
// settings. The copy is the user's to write, whatever the source's attributes.
bool copy_settings(const std::wstring& from, const std::wstring& to)
{
    const std::wstring temp = to + L".new";
    if (!CopyFileW(from.c_str(), temp.c_str(), FALSE))
        return false;
    if (!SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL) ||
        !MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string program_file()
{
    return to_utf8(own_module_path());
}

void enter_program_folder()
{
    std::wstring path = own_module_path();
    const std::size_t backslash = path.rfind(L'\\');
    if (backslash == std::wstring::npos)
        return;
    path.resize(backslash);
    SetCurrentDirectoryW(path.c_str());
}

// The time server there (ntpd for Windows) is told by hand.
std::vector<std::string> program_command_as_administrator(const std::vector<std::string>&)
{
    return {};
}

std::string choose_settings_file()
{
    // The program folder is the installer's and read-only for a user; the
    // file there is the shipped one, or an earlier version's own settings.
    // Either way it is read once, on the first start, into the user's copy.
    const std::wstring shipped = L".\\corvanta.ini";
    const std::wstring folder = user_settings_folder();
    if (folder.empty())
        return "./corvanta.ini";
    const std::wstring file = folder + L"\\corvanta.ini";
    if (file_exists(file) || copy_settings(shipped, file))
        return to_utf8(file);
    // Read as it is; a change is then refused and reported.
    return file_exists(shipped) ? "./corvanta.ini" : to_utf8(file);
}

std::string message_catalog_folder()
{
    // Whole and without "..": libintl found the catalog through the relative
    // form but did not translate with it.
    wchar_t folder[MAX_PATH];
    const DWORD length = GetFullPathNameW(L"..\\share\\locale", MAX_PATH, folder, nullptr);
    return length > 0 && length < MAX_PATH ? to_utf8(folder) : "../share/locale";
}

std::string choose_help_file()
{
    // "Russian_Russia.1251": the code page after the point chooses.
    const char* locale = std::setlocale(LC_ALL, nullptr);
    const char* point = locale != nullptr ? std::strchr(locale, '.') : nullptr;
    if (point != nullptr && std::strlen(point + 1) >= 4 && std::atoi(point + 1) == 1251)
        return "corvanta_ru.chm";
    return "corvanta.chm";
}

void hold_running_copy_lock()
{
    // Seen from every session and integrity level: the elevated installer of
    // another administrator may only wait on it, which is all it needs.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)",
                                                         SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Held until the process ends: the installer and uninstaller test for it.
    CreateMutexW(descriptor != nullptr ? &attributes : nullptr, FALSE, L"Global\\MutexCorvanta");
    LocalFree(descriptor);
}
