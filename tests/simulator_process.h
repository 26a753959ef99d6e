// The receiver simulator as a child process of a test: started with its
// options, told commands on its standard input, ended with the test.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class SimulatorProcess {
public:
    // Waits for the simulator's "pty <path>" line.
    explicit SimulatorProcess(const std::vector<std::string>& options)
    {
        int in[2];
        int out[2];
        // Both pipes are close-on-exec, so only the two ends dup2'd onto descriptors 0 and 1 reach
        // the simulator. If the child also held the write end of its own stdin pipe, it would
        // never see end-of-file. When either pipe fails, pid_ and both descriptors stay -1.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::vector<std::string> args = {CORVANTA_SIMULATOR};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The simulator keeps the machine's time: the truth the program's
        // clock is measured against. Nothing of the virtual clock reaches it.
        std::vector<char*> env;
        // Entries beginning with LD_PRELOAD= or CORVANTA_ are left out of the child's environment.
        // The kept pointers point into environ itself, so environ must not change before
        // posix_spawn copies them.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("CORVANTA_", 0) != 0)
                env.push_back(*e);
        }
        env.push_back(nullptr);
        // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] is used as the path
        // to the program.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
            ADD_FAILURE() << "cannot start " << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];

        std::string line;
        pollfd p{stdout_, POLLIN, 0};
        // The loop reads a byte at a time so that nothing after the first newline is taken from
        // the pipe. Each poll waits up to 5000 ms, and end-of-file or a read error ends the loop
        // early.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            char c;
            if (::read(stdout_, &c, 1) != 1)
                break;
            line.push_back(c);
        }
        // For "pty X\n", substr(4, size - 5) drops the four bytes "pty " and the newline, leaving
        // "X". An empty line fails the rfind test first, so back() is never called on it.
        if (line.rfind("pty ", 0) == 0 && line.back() == '\n')
            pty_ = line.substr(4, line.size() - 5);
        else
            ADD_FAILURE() << "simulator said: " << line;
    }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;
    ~SimulatorProcess()
    {
        // The guard stops kill(-1, ...) from signalling every process the test may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        ::close(stdin_);
        ::close(stdout_);
    }

    const std::string& pty() const { return pty_; }

    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        // ASSERT_EQ inside a void helper returns from command() alone; the calling test goes on.
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pty_;
};
