// The trace file on Linux: a descriptor opened 0600, written with write(2).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/trace_file.h"

namespace quno::platform {

namespace {

// A write past RLIMIT_FSIZE raises SIGXFSZ and one to a closed pipe SIGPIPE; both end the
// process by default. Blocked in the writing thread (the trace's own), they turn into the
// errors EFBIG and EPIPE instead, and the host's signal handling is left as it was.
void blockFileSignalsInThisThread() {
    static thread_local bool blocked = [] {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGXFSZ);
        sigaddset(&signals, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        return true;
    }();
    (void)blocked;
}

class LinuxTraceFile final : public TraceFile {
public:
    LinuxTraceFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~LinuxTraceFile() override {
        if (owned_) ::close(fd_);
    }
    LinuxTraceFile(const LinuxTraceFile&) = delete;
    LinuxTraceFile& operator=(const LinuxTraceFile&) = delete;

    bool write(const char* data, std::size_t length) override {
        blockFileSignalsInThisThread();
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd_, data + done, length - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;  // ENOSPC, EFBIG, EPIPE, or nothing taken
            }
        }
        return true;
    }

private:
    int fd_;
    bool owned_;
};

}  // namespace

std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& error) {
    if (path == "-") return std::make_unique<LinuxTraceFile>(STDERR_FILENO, false);
    // O_NONBLOCK: a FIFO that nobody reads would hold the open (and the library's load)
    // forever; it fails with ENXIO instead. Writes block again, on the writer thread alone.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The mode given to open applies only to a file it creates: an existing one is made
    // owner-only too, as the bytes of the instrument's memory may be private.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
        ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        error = std::string("cannot make it owner-only: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LinuxTraceFile>(fd, true);
}

}  // namespace quno::platform
