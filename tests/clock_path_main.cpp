// Entry of the tests that set the clock: they run only with the virtual clock
// preloaded, each process with a clock file of its own.
#include "../tools/virtual_clock/preload_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    // These tests set the clock: never without the virtual clock in front.
    if (!listing)
        require_virtual_clock();
    // ctest runs the cases as parallel processes with one environment: each
    // starts over with its own clock file, named before the clock is first read.
    if (!listing && std::getenv("CORVANTA_VCLOCK") == nullptr) {
        std::string dir = (std::filesystem::temp_directory_path() / "corvanta-clock-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr)
            return 1;
        setenv("CORVANTA_VCLOCK", (dir + "/clock").c_str(), 1);
        setenv("CLOCK_PATH_TESTS_DIR", dir.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("clock_path_tests: exec");
        return 1;
    }
    if (!listing)
        block_clock_sets();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (const char* dir = std::getenv("CLOCK_PATH_TESTS_DIR")) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return result;
}
