// service_platform: signals, the runtime folders, the service manager and
// processes on POSIX.
#include "service/service_platform.h"

#include "core/unique_fd.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The callback on_signal calls; set by service_stop_on_request.
void (*stop_request)() = nullptr;

// GLib calls this from the main loop's dispatch, not inside the signal handler, so stop_request
// may do any work; returning G_SOURCE_CONTINUE keeps it for further signals.
gboolean on_signal(gpointer)
{
    if (stop_request != nullptr)
        stop_request();
    return G_SOURCE_CONTINUE;
}

// A folder only its owner may change, not reached through a link.
bool closed_to_others(const struct stat& st)
{
    // Only the mode is checked; the callers use lstat, so a link is never taken for the folder
    // itself.
    return S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void service_stop_on_request(void (*stop)())
{
    stop_request = stop;
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
}

std::vector<std::string> service_runtime_folders()
{
    std::vector<std::string> folders;
    // systemd's RuntimeDirectory=, possibly a list.
    if (const char* given = std::getenv("RUNTIME_DIRECTORY"); given != nullptr && *given == '/') {
        const std::string list = given;
        folders.push_back(list.substr(0, list.find(':')));
    }
    // Another user's (root under sudo keeps the caller's) is not ours to
    // write to or to believe.
    struct stat st;
    if (const char* user = std::getenv("XDG_RUNTIME_DIR");
        user != nullptr && *user == '/' && ::stat(user, &st) == 0 && st.st_uid == ::geteuid())
        folders.push_back(std::string(user) + "/corvanta");
    // Always last, so --status finds a user's own service before the system's.
    folders.emplace_back("/run/corvanta");
    return folders;
}

std::string service_make_folder(const std::string& folder)
{
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
        return std::strerror(errno);
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    // lstat, not stat: a link to a folder is refused, not followed.
    if (S_ISLNK(st.st_mode))
        return "it is a link";
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid);
    if (!closed_to_others(st))
        return "others may write to it";
    return {};
}

bool service_write_status(const std::string& folder, const std::string& text)
{
    // Written beside its final name and renamed over it, so a reader sees the old file or the new
    // one, never half of one; a leftover temporary file is removed first because O_EXCL refuses
    // one that exists.
    const std::string temp = folder + "/.status.new";
    ::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return false;
    ::fchmod(fd.get(), 0644);  // whatever the umask: --status is for every user
    const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // A short write or a failed close counts as failure: the temporary file is removed and the old
    // status stays.
    if (fd.close() != 0 || !written || ::rename(temp.c_str(), (folder + "/status").c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool service_read_status(const std::string& folder, std::string& text)
{
    struct stat dir;
    if (::lstat(folder.c_str(), &dir) != 0 || !closed_to_others(dir))
        return false;
    UniqueFd fd(::open((folder + "/status").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Must be a regular file of the folder's owner, at most 64 KiB; O_NONBLOCK keeps a FIFO put
    // there from holding up the open.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != dir.st_uid ||
        st.st_size > 65536)
        return false;
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    // One read; a shorter result trims the text to what was read.
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n < 0)
        return false;
    text.resize(static_cast<std::size_t>(n));
    return true;
}

void service_remove_status(const std::string& folder)
{
    ::unlink((folder + "/status").c_str());
}

void service_notify(const std::string& state)
{
    const char* socket_name = std::getenv("NOTIFY_SOCKET");
    if (socket_name == nullptr || (*socket_name != '/' && *socket_name != '@'))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socket_name);
    if (length >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, socket_name, length);
    // A leading '@' becomes a NUL byte, and the address length counts only the name's bytes, with
    // no terminator, as an abstract name needs.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';  // an abstract name
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return;
    ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
}

std::string service_run_as(const std::string& user, const std::string& folder)
{
    if (::geteuid() != 0)
        return "only root may run as another user";
    errno = 0;
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr)
        return errno != 0 ? std::strerror(errno) : "there is no user " + user;
    if (account->pw_uid == 0)
        return user + " is root";
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // systemd makes a root service's runtime folder root's.
    if (service_make_folder(folder).empty() && ::chown(folder.c_str(), uid, gid) != 0)
        return folder + ": " + std::strerror(errno);
    // Groups before the uid: once setuid has given up root, the groups can no longer be changed.
    if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return std::strerror(errno);
    // If setuid(0) still succeeds, root could be taken back, and the change is refused.
    if (::setuid(0) == 0)
        return "root could not be given up";
    ::setenv("HOME", account->pw_dir, 1);
    return {};
}

bool service_stderr_is_journal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat st;
    return stream != nullptr && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

long service_own_pid()
{
    return static_cast<long>(::getpid());
}

bool service_process_alive(long pid)
{
    // EPERM from signal 0 means the process exists but is another user's, which counts as alive.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}
