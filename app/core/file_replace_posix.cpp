// file_replace on POSIX: mkstemp beside the file, fsync, rename.
#include "core/file_replace.h"

#include "core/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int rewrite_in_place(const std::string& path, std::string_view content)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd || !write_all(fd.get(), content))
        return -1;
    return fd.close() == 0 ? 0 : -1;
}

// The file a symbolic link names is the one to replace, not the link.
std::string resolve_target(const std::string& path)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

}  // namespace

int file_replace_contents(const std::string& path, std::string_view content)
{
    const std::string target = resolve_target(path);
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "/." + base + ".XXXXXX";

    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        // A folder we may not add to, holding a file we may write: the old
        // way is the only way. Any other failure (a full disk) must not
        // touch the file.
        if (errno == EACCES || errno == EPERM)
            return rewrite_in_place(target, content);
        return -1;
    }

    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        ::fchmod(fd.get(), st.st_mode & 07777);
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
            // Not ours to give away: the file keeps our ownership.
        }
    }
    const bool written = write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
    if (fd.close() != 0 || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    return 0;
}
