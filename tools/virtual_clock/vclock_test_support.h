// vclock_test_support: clock readings that bypass the library, the test's
// own view of the clock file, scratch folders.
#pragma once

#include "preload_guard.h"
#include "shared_file.h"
#include "sim_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t ns_per_ms = 1'000'000;

inline std::int64_t to_ns(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

inline timespec to_timespec(std::int64_t ns)
{
    timespec t{static_cast<time_t>(ns / ns_per_s), static_cast<long>(ns % ns_per_s)};
    if (t.tv_nsec < 0) {
        t.tv_nsec += ns_per_s;
        --t.tv_sec;
    }
    return t;
}

// The system call, so the library has no say in the answer.
inline bool read_machine_clock(clockid_t id, std::int64_t* ns)
{
    timespec t{};
    if (::syscall(SYS_clock_gettime, id, &t) != 0)
        return false;
    *ns = to_ns(t);
    return true;
}

inline std::int64_t machine_ns(clockid_t id = CLOCK_REALTIME)
{
    std::int64_t ns = 0;
    EXPECT_TRUE(read_machine_clock(id, &ns)) << "clock " << id;
    return ns;
}

inline std::int64_t program_ns(clockid_t id = CLOCK_REALTIME)
{
    timespec t{};
    EXPECT_EQ(::clock_gettime(id, &t), 0) << "clock " << id;
    return to_ns(t);
}

// Any step of the machine's realtime clock since construction: left alone,
// it advances exactly as the monotonic clock does.
class MachineClockWatch {
public:
    MachineClockWatch()
        : real_(machine_ns(CLOCK_REALTIME))
        , mono_(machine_ns(CLOCK_MONOTONIC))
    {
    }
    std::int64_t step_ns() const
    {
        const std::int64_t real = machine_ns(CLOCK_REALTIME);
        const std::int64_t mono = machine_ns(CLOCK_MONOTONIC);
        return (real - real_) - (mono - mono_);
    }

private:
    std::int64_t real_;
    std::int64_t mono_;
};

// Allows for a test preempted between its reads; any step a set could
// cause here is an hour or more.
constexpr std::int64_t machine_step_tolerance_ns = 500 * ns_per_ms;

// A fresh folder, removed with its contents at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern
            = std::filesystem::temp_directory_path().string() + "/vclock-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every test starts here: the library must be in front of libc before
// anything may set a clock, and the clock file it uses starts from zero.
class PreloadedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        require_virtual_clock();
        const char* path = std::getenv("CORVANTA_VCLOCK");
        ASSERT_NE(path, nullptr) << "CORVANTA_VCLOCK is set by the test program's main()";
        const UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd) << path;
        clock_map_ = Mapping::shared(fd.get(), sizeof(VirtualClock));
        ASSERT_TRUE(clock_map_) << path;
        ASSERT_EQ(clock().magic, VirtualClock::magic_value)
            << "the library did not create " << path;
        clock().offset_ns = 0;
        clock().refuse_set = 0;
        clock().set_count = 0;
        clock().last_set_real_ns = 0;
        clock().last_set_value_ns = 0;
    }

    // The same file the library has mapped: what the simulator would see.
    VirtualClock& clock() { return *clock_map_.as<VirtualClock>(); }

private:
    Mapping clock_map_;
};
