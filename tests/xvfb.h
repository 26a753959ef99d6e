// A display of the test's own: Xvfb on a free display number.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class XvfbDisplay {
public:
    // Sets DISPLAY for this process; ok() is false when Xvfb did not start.
    XvfbDisplay()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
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
        if (!number.empty()) {
            name_ = ":" + number;
            setenv("DISPLAY", name_.c_str(), 1);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return !name_.empty(); }

private:
    pid_t pid_ = -1;
    std::string name_;
};
