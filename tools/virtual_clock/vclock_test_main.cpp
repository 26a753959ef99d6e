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
    if (virtual_clock_loaded())
        run_with_own_clock_file(argv);
    block_clock_sets();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (const std::string own = own_clock_folder(); !own.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(own, ignored);
    }
    return result;
}
