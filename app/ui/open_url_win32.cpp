// open_url on Windows: the shell's "open" verb.
#include "ui/open_url.h"

#include "core/wide_text_win32.h"

#include <windows.h>
#include <shellapi.h>

bool open_url(const char* url)
{
    // ShellExecute reports success as a value above 32.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr,
                                                   SW_SHOWNORMAL)) > 32;
}
