// Entry of the in-process GTK tests: a display of their own (Xvfb) when
// none is given, so that real windows are built; no clock set.
#include "clock_guard.h"
#include "xvfb.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    keep_off_the_machines_clock();
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<XvfbDisplay> display;
    if (!::testing::GTEST_FLAG(list_tests)) {
        if (std::getenv("DISPLAY") == nullptr) {
            display = std::make_unique<XvfbDisplay>();
            if (!display->ok()) {
                std::fprintf(stderr, "gui_tests: no display and no Xvfb\n");
                return 1;
            }
        }
        gtk_init(&argc, &argv);
    }
    return RUN_ALL_TESTS();
}
