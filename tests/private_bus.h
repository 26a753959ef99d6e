// A dbus-daemon of the test's own (a session bus configuration), for the
// stand-in services of the operating system's edge.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A dbus-daemon of the test's own, ended with it.
class PrivateBus {
public:
    PrivateBus()
    {
        // --nofork keeps the daemon itself as the spawned child, so pid_ is the process to end.
        // --print-address=1 sends its address to the pipe read below.
        gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                         const_cast<gchar*>("--nofork"), const_cast<gchar*>("--nopidfile"),
                         const_cast<gchar*>("--print-address=1"), nullptr};
        gint out = -1;
        GError* error = nullptr;
        // The child is not reaped here, so the destructor's waitpid can collect it.
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            // On failure pid_ stays 0 and the address empty, so the destructor does nothing.
            ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
            g_error_free(error);
            return;
        }
        // The address, one line, within a few seconds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c = 0;
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd p{out, POLLIN, 0};
            // Polling in 100 ms slices lets the loop check the deadline even while the daemon
            // writes nothing.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            // One byte per read, so nothing past the newline is taken; end of file or an error
            // stops the loop.
            if (::read(out, &c, 1) != 1 || c == '\n')
                break;
            address_ += c;
        }
        ::close(out);
        // c holds '\n' only when a whole line arrived.
        if (c != '\n')
            ADD_FAILURE() << "dbus-daemon gave no address (got \"" << address_ << "\")";
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }
    const std::string& address() const { return address_; }

private:
    GPid pid_ = 0;
    std::string address_;
};
