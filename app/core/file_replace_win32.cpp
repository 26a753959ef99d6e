// file_replace on Windows: a temporary file beside the target, flushed, then
// moved over it with MoveFileEx.
#include "core/file_replace.h"

#include "core/wide_text_win32.h"

#include <windows.h>

namespace {

bool write_all(HANDLE file, std::string_view content)
{
    while (!content.empty()) {
        const DWORD chunk = content.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0)
            return false;
        content.remove_prefix(written);
    }
    return true;
}

int rewrite_in_place(const std::wstring& path, std::string_view content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const bool ok = write_all(file, content) && SetEndOfFile(file) && FlushFileBuffers(file);
    CloseHandle(file);
    return ok ? 0 : -1;
}

}  // namespace

int file_replace_contents(const std::string& utf8_path, std::string_view content)
{
    const std::wstring path = to_wide(utf8_path);
    // A file the program may not write stays as it is.
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        return -1;
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);

    const std::wstring temp = path + L".new";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder the user may not add to: only the file itself can change.
        return error == ERROR_ACCESS_DENIED ? rewrite_in_place(path, content) : -1;
    }
    const bool written = write_all(file, content) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return -1;
    }
    return 0;
}
