// Entry of the tests that set the clock: they run only with the virtual clock
// preloaded, each process with a clock file of its own.
#include "clock_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    // These tests set the clock: never without the virtual clock in front.
    if (!listing)
        require_virtual_clock();
    if (!listing) {
        run_with_own_clock_file(argv);
        // A set the virtual clock refuses goes on to systemd-timedated.
        keep_off_the_machines_clock();
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (const std::string dir = own_clock_folder(); !dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return result;
}
