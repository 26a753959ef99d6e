// Entry of the in-process GTK tests: a display of their own (Xvfb) when
// none is given, so that real windows are built; no clock set.
#include "clock_guard.h"
#include "test_support.h"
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
    // GTK keeps what it has used (recent files, file chooser settings) in
    // the home folder: the tests get one of their own, never the machine's.
    const TempDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        setenv(name, home.path().c_str(), 1);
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
