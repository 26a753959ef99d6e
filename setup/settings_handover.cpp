// settings_handover: byte copies and one in-place rewrite of the settings file.
#include "settings_handover.h"

#include "core/wide_text_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::FILE* open_file(const std::string& path, const wchar_t* mode)
{
    return _wfopen(to_wide(path).c_str(), mode);
}

// Copies the rest of from into a new file at to, and the caller still owns and closes from. After
// a short write, the remaining chunks are still read but not written, and the result is false.
bool copy_open_file(std::FILE* from, const std::string& to)
{
    std::FILE* out = open_file(to, L"wb");
    if (out == nullptr)
        return false;
    char buffer[4096];
    bool ok = true;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;)
        ok = ok && std::fwrite(buffer, 1, n, out) == n;
    // Closing flushes the last buffered bytes, so a failed close fails the copy.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

bool backup_settings(const std::string& destination)
{
    // The file beside bin is tried first, and the one in bin only when that cannot be opened.
    std::FILE* source = open_file((destination + "corvanta.ini"), L"r+b");
    if (source == nullptr)
        source = open_file((destination + "bin/corvanta.ini"), L"r+b");
    if (source == nullptr)
        return false;
    const bool copied = copy_open_file(source, destination + "bin/corvanta.ini.bak");
    std::fclose(source);
    return copied;
}

void finish_settings_backup(const std::string& destination, bool restore)
{
    const std::string backup = destination + "bin/corvanta.ini.bak";
    if (restore) {
        std::FILE* saved = open_file(backup, L"rb");
        if (saved == nullptr)
            return;
        const bool copied = copy_open_file(saved, destination + "bin/corvanta.ini");
        std::fclose(saved);
        // The backup is deleted only after a full copy, so a failed restore keeps it.
        if (copied)
            DeleteFileW(to_wide(backup).c_str());
        return;
    }
    DeleteFileW(to_wide(backup).c_str());
}

void switch_auto_run_on(const std::string& destination)
{
    std::FILE* file = open_file((destination + "bin/corvanta.ini"), L"r+b");
    if (file == nullptr)
        return;
    std::vector<char> content;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.insert(content.end(), buffer, buffer + n);
    static const char key[] = "auto_run";
    static const char line[] = "auto_run=\"TRUE\" ";
    // The bound keeps the eight key bytes after the line feed at i in range. A line at the very
    // start of the file has no line feed before it, so it never matches.
    for (std::size_t i = 0; i + 8 < content.size(); ++i) {
        // The fseek puts the write at i + 1 and also gives the read-then-write switch on one
        // stream the positioning call that C requires. Only the first match is rewritten.
        if (content[i] == '\n' && std::memcmp(&content[i + 1], key, 8) == 0) {
            // The file keeps its length: the bytes run on over whatever follows.
            if (std::fseek(file, static_cast<long>(i + 1), SEEK_SET) == 0)
                std::fwrite(line, 1, 16, file);
            break;
        }
    }
    std::fclose(file);
}
