// win_handles: owners of the Win32 handles the installer and the uninstaller
// open, so that every path out of a function releases them.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

// A kernel handle (file, process, thread, event) owned alone.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE h = nullptr) noexcept : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    // CreateFile fails with INVALID_HANDLE_VALUE, the others with null.
    explicit operator bool() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() noexcept { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) noexcept
    {
        if (*this)
            CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_;
};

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
