// running_copy: the program's mutex looked up, never made.
#include "running_copy.h"

#include <windows.h>

#include <initializer_list>

bool program_running()
{
    // Global: every session of today's program; Local: an earlier version's.
    for (const wchar_t* name : {L"Global\\MutexCorvanta", L"Local\\MutexCorvanta"}) {
        if (HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name)) {
            CloseHandle(mutex);
            return true;
        }
        if (GetLastError() == ERROR_ACCESS_DENIED)
            return true;
    }
    return false;
}
