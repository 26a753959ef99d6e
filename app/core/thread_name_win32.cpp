/*
 * Names the calling thread through SetThreadDescription, looked up by name in kernel32 at run
 * time. Where that function is absent, the program still runs and the thread stays unnamed.
 */
#include "core/thread_name.h"

#include "core/wide_text_win32.h"

#include <windows.h>

namespace {

// SetThreadDescription (Windows 10 1607 and later), looked up at run time.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

}  // namespace

void set_thread_name(const char* name)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set != nullptr)
        set(GetCurrentThread(), to_wide(name).c_str());
}
