// The help viewer: one per run, raised when asked again, closed at the end.
#include "core/help_viewer.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Children of this process running the viewer.
int viewers()
{
    int count = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        std::string line;
        std::string name;
        long parent = -1;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("PPid:", 0) == 0)
                parent = std::stol(line.substr(5));
        }
        count += parent == getpid() && name == "xchm";
    }
    closedir(proc);
    return count;
}

TEST(HelpViewer, OneViewerRaisedAgainAndClosedAtTheEnd)
{
    help_viewer_set_file(CORVANTA_BINARY_DIR "/app/corvanta.chm");
    help_viewer_open();
    ASSERT_TRUE(eventually([] { return viewers() == 1; }));
    // Its window must exist before it can be found and raised.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    help_viewer_open();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(viewers(), 1);
    help_viewer_close();
    EXPECT_EQ(viewers(), 0);

    // After the viewer is gone, the next request starts a new one.
    help_viewer_open();
    EXPECT_TRUE(eventually([] { return viewers() == 1; }));
    help_viewer_close();
    EXPECT_EQ(viewers(), 0);
}

}  // namespace
