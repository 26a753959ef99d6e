// unique_handle: a Win32 kernel handle owned alone, so that every path out
// of a function releases it.
#pragma once

#include <windows.h>

#include <utility>

// A kernel handle (file, process, thread, event, token) owned alone.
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
