#include "pty_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quno::tools {

namespace {

constexpr char kPseudoTerminals[] = "/dev/pts/";

// Where the link at `path` points; empty when it is no link.
std::string linkTarget(const std::string& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

void checkLinkPath(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;  // nothing there: the link is made
    if (S_ISLNK(status.st_mode) && linkTarget(path).rfind(kPseudoTerminals, 0) == 0) return;
    throw std::invalid_argument("--link " + path +
                                ": the path exists and is no link to a pseudo-terminal; it is "
                                "left as it is (name a new path)");
}

void pointLink(const std::string& path, const std::string& device) {
    // Made beside it under a fresh name, then renamed over it: the path never goes missing
    // and never points at anything but a pseudo-terminal.
    const std::string fresh = path + ".quno-sim-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(device.c_str(), fresh.c_str()) != 0)
        throw std::runtime_error("cannot make the link " + path + ": " + std::strerror(errno));
    checkLinkPath(path);  // nothing else has taken the path since the start
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        throw std::runtime_error("cannot make the link " + path + ": " + std::strerror(error));
    }
}

void removeLink(const std::string& path, const std::string& device) {
    if (linkTarget(path) == device) ::unlink(path.c_str());
}

}  // namespace quno::tools
