// The help viewer: one per run, raised when asked again, closed at the end.
#include "core/help_viewer.h"

#include "test_support.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Children of this process running the viewer, known by their program: the
// name a child shows may still be this process's for a moment after its exec.
std::vector<pid_t> viewers()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        std::string line;
        long parent = -1;
        while (parent < 0 && std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0)
                parent = std::stol(line.substr(5));
        std::error_code error;
        if (parent == getpid() &&
            std::filesystem::read_symlink(std::string("/proc/") + e->d_name + "/exe", error).filename() == "xchm")
            found.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    closedir(proc);
    return found;
}

// The viewer's shown window titled by the help file, as xdotool finds it; 0 when none.
Window help_window(pid_t viewer)
{
    std::string out;
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(viewer) + " --name Corvanta";
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr)
            out += buffer;
        pclose(p);
    }
    return std::strtoul(out.c_str(), nullptr, 10);
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

bool viewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The viewer writes its settings and recently used files into its home: one
// of the test's own, never the real one.
class HelpViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& [name, folder] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
                                          {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"}}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
            setenv(name, (home_.path() + folder).c_str(), 1);
        }
        help_viewer_set_file(CORVANTA_BINARY_DIR "/app/corvanta.chm");
    }
    void TearDown() override
    {
        help_viewer_close();
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    TempDir home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HelpViewer, OneViewerRaisedAgainAndClosedAtTheEnd)
{
    // Asked twice at once, as by a double click: the second request finds
    // the first viewer still starting, without a window.
    help_viewer_open();
    help_viewer_open();
    const std::vector<pid_t> started = viewers();
    ASSERT_EQ(started.size(), 1u) << "a second viewer started while the first had no window yet";
    const pid_t viewer = started[0];
    Window window = 0;
    ASSERT_TRUE(eventually([&] { return (window = help_window(viewer)) != 0; }, std::chrono::seconds(20)))
        << "the viewer's window appears";
    // Read once it runs: in the middle of its exec a process shows no environment.
    const std::string environment = '\0' + read_file("/proc/" + std::to_string(viewer) + "/environ");
    EXPECT_NE(environment.find('\0' + ("HOME=" + home_.path()) + '\0'), std::string::npos)
        << "the viewer keeps its settings in the test's home";
    EXPECT_EQ(viewers(), started);

    // Taken off the screen, it comes back when asked again; still the one
    // viewer. While it settles the viewer maps its window again by itself:
    // off until it stays off for a second.
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(eventually([&] {
        XUnmapWindow(display.get(), window);
        XSync(display.get(), False);
        return !eventually([&] { return viewable(display.get(), window); }, std::chrono::seconds(1));
    }, std::chrono::seconds(20))) << "the viewer's window stays off the screen";

    help_viewer_open();
    EXPECT_TRUE(eventually([&] { return viewable(display.get(), window); }, std::chrono::seconds(5)))
        << "the running viewer is raised";
    EXPECT_EQ(viewers(), started);

    help_viewer_close();
    EXPECT_TRUE(viewers().empty());

    // After the viewer is gone, the next request starts a new one.
    help_viewer_open();
    EXPECT_EQ(viewers().size(), 1u);
    EXPECT_NE(viewers(), started);
    help_viewer_close();
    EXPECT_TRUE(viewers().empty());
}

}  // namespace
