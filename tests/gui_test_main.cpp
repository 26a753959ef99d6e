// Entry of the in-process GTK tests: a display of their own (Xvfb) when
// none is given, so that real windows are built.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t start_xvfb()
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    // Xvfb writes the number and its newline apart, and dies if the pipe
    // is gone before the newline.
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(ready[0]);
    if (number.empty())
        return -1;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    pid_t xvfb = -1;
    if (::testing::GTEST_FLAG(list_tests) == false) {
        if (std::getenv("DISPLAY") == nullptr && (xvfb = start_xvfb()) < 0) {
            std::fprintf(stderr, "gui_tests: no display and no Xvfb\n");
            return 1;
        }
        gtk_init(&argc, &argv);
    }
    const int result = RUN_ALL_TESTS();
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}
