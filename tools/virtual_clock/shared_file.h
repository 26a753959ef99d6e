// shared_file: owning handles for a file descriptor and a shared memory mapping.
#pragma once

#include "core/unique_fd.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

class Mapping {
public:
    Mapping() = default;
    // The first `size` bytes of the file, shared with every other process
    // that maps it; empty on failure (errno set by mmap).
    static Mapping shared(int fd, std::size_t size) noexcept
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return p == MAP_FAILED ? Mapping() : Mapping(p, size);
    }
    Mapping(Mapping&& other) noexcept
        : addr_(std::exchange(other.addr_, nullptr))
        , size_(std::exchange(other.size_, 0))
    {
    }
    Mapping& operator=(Mapping&& other) noexcept
    {
        if (this != &other) {
            reset();
            addr_ = std::exchange(other.addr_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { reset(); }

    explicit operator bool() const noexcept { return addr_ != nullptr; }
    template <class T> T* as() const noexcept { return static_cast<T*>(addr_); }
    // Gives up ownership: the mapping then lives as long as the process.
    void* release() noexcept
    {
        size_ = 0;
        return std::exchange(addr_, nullptr);
    }
    void reset() noexcept
    {
        if (addr_ != nullptr)
            ::munmap(addr_, size_);
        addr_ = nullptr;
        size_ = 0;
    }

private:
    Mapping(void* addr, std::size_t size) noexcept
        : addr_(addr)
        , size_(size)
    {
    }
    void* addr_ = nullptr;
    std::size_t size_ = 0;
};
