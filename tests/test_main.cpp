// Entry of the test binaries that need nothing else of their own: the clock
// guard, then the tests.
#include "clock_guard.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    keep_off_the_machines_clock();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
