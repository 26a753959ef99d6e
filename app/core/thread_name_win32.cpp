#include "core/thread_name.h"

#include <windows.h>

#include <string>

namespace {

// SetThreadDescription (Windows 10 1607 and later), looked up at run time.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

}  // namespace

void set_thread_name(const char* name)
{
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set == nullptr)
        return;
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    set(GetCurrentThread(), wide.c_str());
}
