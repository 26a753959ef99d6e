// pty_port: pseudo-terminal set-up, the symlink and the log of received bytes.
#include "pty_port.h"

#include "sim_clock.h"
#include "text_escape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

bool open_pty(UniqueFd& master, std::string& slave_path, std::string& error)
{
    master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[256];
    termios tio{};
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), name, sizeof name) != 0 || tcgetattr(master.get(), &tio) != 0) {
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // On Linux the master's termios is the slave's: raw, so that nothing is
    // echoed back before the program sets its own.
    cfmakeraw(&tio);
    if (tcsetattr(master.get(), TCSANOW, &tio) != 0 ||
        fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0) {
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slave_path = name;
    // Once opened and closed the master reports hang-up while nobody has the
    // port open, which tells when the program opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0)
        ::close(slave);
    return true;
}

Link::~Link()
{
    remove();
}

void Link::remove()
{
    if (path_.empty())
        return;
    char target[512];
    const ssize_t n = readlink(path_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == target_)
        unlink(path_.c_str());
    path_.clear();
    target_.clear();
}

bool Link::make(const std::string& path, const std::string& target, std::string& error)
{
    struct stat st {};
    remove();
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        error = "--link " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    target_ = target;
    return true;
}

void RxLog::add(const char* data, std::size_t n)
{
    last_ns_ = real_now_ns();
    for (std::size_t i = 0; i < n; ++i) {
        pending_ += data[i];
        if (data[i] == '\n' || pending_.size() >= 1024)
            flush();
    }
}

void RxLog::flush_if_quiet()
{
    if (has_pending() && real_now_ns() - last_ns_ >= 100 * ns_per_ms)
        flush();
}

void RxLog::flush()
{
    if (pending_.empty())
        return;
    std::string_view text = pending_;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    log_.write("rx " + std::to_string(last_ns_) + " " + escape_for_log(text));
    pending_.clear();
}
