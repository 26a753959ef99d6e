// win_handles: owners of the Win32 handles the installer and the uninstaller
// open, so that every path out of a function releases them.
#pragma once

#include "core/unique_handle_win32.h"

#include <windows.h>
#include <objbase.h>

// A critical section, deleted with its owner.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { DeleteCriticalSection(&section_); }

    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// The component object library for this thread, given back only when it was
// taken (S_FALSE, already initialised, counts too and wants its uninitialise).
class ComInitialisation {
public:
    ComInitialisation() : ok_(SUCCEEDED(CoInitialize(nullptr))) {}
    ComInitialisation(const ComInitialisation&) = delete;
    ComInitialisation& operator=(const ComInitialisation&) = delete;
    ~ComInitialisation()
    {
        if (ok_)
            CoUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};
