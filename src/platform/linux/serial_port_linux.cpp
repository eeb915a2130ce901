// Linux serial port: a tty device node in raw, byte-transparent mode, claimed exclusively,
// with total time-outs kept as deadlines on the monotonic clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/serial_port_linux.h"
#include "platform/platform.h"

namespace quno::platform {

namespace {

// Puts the line in raw mode: no echo, no canonical mode, no signal characters, no output
// processing, no CR/NL translation, no XON/XOFF. HUPCL is cleared so that closing the port
// does not drop the modem lines. VMIN=1/VTIME=0 with O_NONBLOCK makes an idle read give
// EAGAIN, so a read of 0 always means the device hung up.
bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// poll() takes whole milliseconds: round up, so a deadline is never cut short.
int pollTimeoutMs(uint64_t remainingMicros) {
    const uint64_t ms = (remainingMicros + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

class LinuxSerialPort final : public SerialPort {
public:
    explicit LinuxSerialPort(int fd) : fd_(fd) {}
    ~LinuxSerialPort() override { ::close(fd_); }

    void setTimeouts(const PortTimeouts& timeouts) override {
        readTotalMs_.store(timeouts.readTotalMs);
        writeTotalMs_.store(timeouts.writeTotalMs);
        readIntervalMs_.store(timeouts.readIntervalMs);
    }

    // The tty layer's queues are fixed; nothing to size.
    void setQueueSizes(uint32_t, uint32_t) override {}

    void purge() override { tcflush(fd_, TCIOFLUSH); }
    void discardInput() override { tcflush(fd_, TCIFLUSH); }

    int write(const uint8_t* data, int length) override {
        return transfer(length, writeTotalMs_.load(), 0, POLLOUT, false,
                        [&](int done) { return ::write(fd_, data + done, length - done); });
    }

    // A read waits first: it mostly follows the request whose answer it is, so the answer
    // is not in yet and a read at once would only give EAGAIN.
    int read(uint8_t* buffer, int length) override {
        return transfer(length, readTotalMs_.load(), readIntervalMs_.load(), POLLIN, true,
                        [&](int done) { return ::read(fd_, buffer + done, length - done); });
    }

private:
    // Moves bytes until `length` are done, the total time-out has run out since the call
    // began, or (intervalMs > 0) bytes were moved and then none for intervalMs. With
    // `waitFirst` the first move waits for the descriptor to be ready (still at least one
    // move is tried, also with a time-out of 0). A hang-up (read 0, EIO, POLLHUP with nothing
    // to move) ends it with the count so far, never a busy loop.
    template <typename Move>
    int transfer(int length, uint32_t totalMs, uint32_t intervalMs, short direction, bool waitFirst,
                 Move move) {
        const uint64_t deadline = monotonicMicros() + uint64_t{totalMs} * 1000;
        int done = 0;
        bool moveNow = !waitFirst;
        while (done < length) {
            if (moveNow) {
                const ssize_t n = move(done);
                if (n > 0) {
                    done += static_cast<int>(n);
                    continue;
                }
                if (n == 0) break;  // the tty was hung up: no more bytes will come
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // EIO: the device is gone
            }
            const uint64_t now = monotonicMicros();
            if (now >= deadline && moveNow) break;
            moveNow = true;
            // Once bytes have come, the wait for more is cut to the interval: the line has
            // been quiet since the last read returned them.
            const bool interval = intervalMs > 0 && done > 0;
            const uint64_t remaining = now >= deadline ? 0 : deadline - now;
            const uint64_t wait = interval && uint64_t{intervalMs} * 1000 < remaining
                                      ? uint64_t{intervalMs} * 1000
                                      : remaining;
            pollfd pfd{fd_, direction, 0};
            const int ready = ::poll(&pfd, 1, pollTimeoutMs(wait));
            if (ready < 0 && errno != EINTR) break;
            if (ready == 0 && interval) break;                       // quiet for the interval
            if (ready > 0 && (pfd.revents & direction) == 0) break;  // POLLHUP/POLLERR only
        }
        return done;
    }

    int fd_;
    std::atomic<uint32_t> readTotalMs_{100};
    std::atomic<uint32_t> writeTotalMs_{200};
    std::atomic<uint32_t> readIntervalMs_{0};
};

}  // namespace

OpenError openErrorOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return OpenError::Gone;
        case EACCES:
        case EPERM: return OpenError::Access;
        case EBUSY:  // another opener set TIOCEXCL
            return OpenError::Busy;
        default: return OpenError::Failed;
    }
}

PortOpening openLinuxSerialPort(const std::string& path) {
    PortOpening opening;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        opening.error = openErrorOfErrno(errno);
        return opening;
    }
    // TIOCEXCL keeps other openers out where the driver supports it (not every pty does);
    // the flock claim is what every cooperating program honours, and what the kernel's table
    // of locks shows to a listing (port_claims_linux.cpp).
    (void)::ioctl(fd, TIOCEXCL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        opening.error = errno == EWOULDBLOCK ? OpenError::Busy : OpenError::Failed;
        ::close(fd);
        return opening;
    }
    if (!makeRaw(fd)) {
        opening.error = OpenError::Failed;
        ::close(fd);
        return opening;
    }
    opening.port = std::make_unique<LinuxSerialPort>(fd);
    return opening;
}

}  // namespace quno::platform
