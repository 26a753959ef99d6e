// service_hand_over on Linux: exec of corvanta-headless from the window
// program's folder, the same process number for the service manager.
#include "service/service_main.h"

#include <glib.h>
#include <libintl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Builds the service program's path from this executable's folder and replaces this process with
// it, keeping the process number.
int service_hand_over(const CommandLine& command)
{
    char self[PATH_MAX];
    // readlink does not end the text with a terminator, hence the one byte kept free and the '\0'
    // put at n; when it fails, the bare name goes to execv, which does not search PATH.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = "corvanta-headless";
    if (n > 0) {
        self[n] = '\0';
        // The slash is kept: "/opt/x/corvanta" gives "/opt/x/" + "corvanta-headless".
        if (const char* slash = std::strrchr(self, '/'))
            program = std::string(self, static_cast<std::size_t>(slash - self + 1)) + program;
    }
    std::vector<std::string> arguments = command_line_service_arguments(command);
    arguments.insert(arguments.begin(), program);
    // execv wants char*; these point into the strings of arguments, which stay alive across the
    // call.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv failed, since on success this process has become the service
    // program.
    g_printerr(gettext("%s cannot be started: %s\n"), program.c_str(), std::strerror(errno));
    return 1;
}
