// vclock_test_main: gives each test process a clock file of its own and a
// kernel-level block on clock sets, then runs the tests.
#include "preload_guard.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>


int main(int argc, char** argv)
{
    // ctest runs the test cases in parallel processes from one environment:
    // each process starts over with a clock file of its own.
    const char* clock_file = std::getenv("CORVANTA_VCLOCK");
    if ((clock_file == nullptr || *clock_file == '\0') && virtual_clock_loaded()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir
            = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vclock-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            std::perror("vclock_tests: mkdtemp");
            return 1;
        }
        ::setenv("CORVANTA_VCLOCK", (dir + "/clock").c_str(), 1);
        ::setenv("VCLOCK_TESTS_OWN_DIR", dir.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("vclock_tests: re-exec");
        return 1;
    }
    block_clock_sets();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (const char* own = std::getenv("VCLOCK_TESTS_OWN_DIR")) {
        std::error_code ignored;
        std::filesystem::remove_all(own, ignored);
    }
    return result;
}
