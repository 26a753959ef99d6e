// simulator_process: the receiver simulator as a child process of a test or a
// benchmark: started with its options, told commands on its standard input.
#pragma once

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
    // Waits up to 5 s for the simulator's "pty <path>" line; pty() stays
    // empty when it did not come.
    SimulatorProcess(const std::string& program, const std::vector<std::string>& options)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::vector<std::string> args = {program};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The simulator keeps the machine's time: the truth the program's
        // clock is measured against. Nothing of the virtual clock reaches it.
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("CORVANTA_", 0) != 0)
                env.push_back(*e);
        }
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];

        std::string line;
        pollfd p{stdout_, POLLIN, 0};
        while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            char c;
            if (::read(stdout_, &c, 1) != 1)
                break;
            line.push_back(c);
        }
        if (line.rfind("pty ", 0) == 0 && line.back() == '\n')
            pty_ = line.substr(4, line.size() - 5);
        else
            first_line_ = line;
    }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;
    ~SimulatorProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (stdin_ >= 0)
            ::close(stdin_);
        if (stdout_ >= 0)
            ::close(stdout_);
    }

    // The pseudo-terminal the program opens; empty when the start failed.
    const std::string& pty() const { return pty_; }
    // What the simulator said instead of its pty line.
    const std::string& first_line() const { return first_line_; }

    // The path of the next "pty" line, said after a plug; empty when none
    // came within timeout_ms.
    std::string next_pty(int timeout_ms)
    {
        std::string line;
        pollfd p{stdout_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, timeout_ms) > 0) {
            char c;
            if (::read(stdout_, &c, 1) != 1)
                break;
            line.push_back(c);
        }
        if (line.rfind("pty ", 0) != 0 || line.back() != '\n')
            return "";
        pty_ = line.substr(4, line.size() - 5);
        return pty_;
    }

    bool command(const std::string& line)
    {
        const std::string text = line + "\n";
        return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pty_;
    std::string first_line_;
};
