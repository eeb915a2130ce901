#include "sim/pty_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace quno::sim {

namespace {

// The engine sees bytes exactly as the host wrote them: no echo, no translation. Windows
// hosts never set line settings, so the simulator must not rely on the host doing it.
void makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

void writeAll(int fd, const uint8_t* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        } else {
            return;
        }
    }
}

}  // namespace

PtyDriver::PtyDriver(Instrument& instrument, HungUpListener onHungUp)
    : instrument_(instrument), onHungUp_(std::move(onHungUp)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("cannot name the pseudo-terminal");
    devicePath_ = name;
    slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    startServing();
}

PtyDriver::PtyDriver(Instrument& instrument, int masterFd)
    : instrument_(instrument), master_(masterFd) {
    startServing();
}

// Raw mode on the master, the wake-up pipe, and the serving thread.
void PtyDriver::startServing() {
    makeRaw(master_);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    thread_ = std::thread([this] { serve(); });
}

void PtyDriver::wake() {
    const uint8_t byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
}

PtyDriver::~PtyDriver() {
    stop();
    for (int fd : {master_, slaveHold_, wakeRead_, wakeWrite_})
        if (fd >= 0) ::close(fd);
}

void PtyDriver::stop() {
    if (stopping_.exchange(true)) return;
    wake();
    if (thread_.joinable()) thread_.join();
}

int PtyDriver::hostInputQueued() const {
    int queued = 0;
    if (slaveHold_ < 0 || ::ioctl(slaveHold_, FIONREAD, &queued) != 0) return -1;
    return queued;
}

int PtyDriver::instrumentInputQueued() const {
    int queued = 0;
    if (hungUp_.load() || ::ioctl(master_, FIONREAD, &queued) != 0) return 0;
    return queued;
}

void PtyDriver::hangUp() {
    hangUpRequested_.store(true);
    wake();
    // Wait until the serving thread has done it, so the caller can rely on it.
    while (!hungUp_.load() && !stopping_.load()) ::usleep(200);
}

// Replaces the master by /dev/null: the pty's last master reference goes, which hangs the
// slave up as an unplugged CDC ACM device does (reads give EIO or 0, writes EIO).
void PtyDriver::hangUpLocked() {
    if (hungUp_.load()) return;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, master_);
        ::close(devNull);
    }
    if (slaveHold_ >= 0) {
        ::close(slaveHold_);
        slaveHold_ = -1;
    }
    hungUp_.store(true);
}

void PtyDriver::serve() {
    std::vector<TimedAnswer> queue;
    AnswerTiming timing;
    Clock::time_point lastInput = Clock::now();
    uint8_t buffer[4096];

    while (!stopping_.load()) {
        if (hangUpRequested_.load() || instrument_.offBus()) {
            const bool wasUp = !hungUp_.load();
            hangUpLocked();
            queue.clear();
            timing = AnswerTiming{};
            if (wasUp && onHungUp_) onHungUp_();
        }

        Bytes unasked = instrument_.takeUnasked();
        if (!unasked.empty() && !hungUp_.load()) writeAll(master_, unasked.data(), unasked.size());

        // Send what is due, in order.
        const Clock::time_point now = Clock::now();
        std::stable_sort(queue.begin(), queue.end(),
                         [](const TimedAnswer& a, const TimedAnswer& b) { return a.due < b.due; });
        while (!queue.empty() && queue.front().due <= now) {
            const Answer& answer = queue.front().answer;
            writeAll(master_, answer.bytes.data(), answer.bytes.size());
            instrument_.noteAnswerSent(answer.frameIndex, Clock::now());
            queue.erase(queue.begin());
        }

        // Sleep until input, the next due answer, the idle flush, or a wake-up.
        Clock::time_point wakeAt = Clock::now() + std::chrono::milliseconds(100);
        if (!queue.empty()) wakeAt = std::min(wakeAt, queue.front().due);
        const bool pending = instrument_.hasPendingBytes();
        if (pending) wakeAt = std::min(wakeAt, lastInput + kIdleFlush);
        // To the nanosecond, not the millisecond poll() counts in: a paced answer is due on a
        // frame boundary, and a wait rounded up to the next millisecond would miss its frame.
        const std::chrono::nanoseconds wait =
            std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), wakeAt - Clock::now());
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        pollfd fds[2] = {{hungUp_.load() ? -1 : master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) break;

        if (fds[1].revents & POLLIN) {
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                lastInput = Clock::now();
                for (Answer& answer :
                     instrument_.receive(buffer, static_cast<std::size_t>(n), lastInput))
                    timing.schedule(queue, lastInput, std::move(answer),
                                    instrument_.answerSpacing(), instrument_.usbPacing());
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No slave open on an adopted pty: nothing to read until the host opens it.
            ::usleep(2000);
        }
        if (pending && Clock::now() - lastInput >= kIdleFlush) {
            const Clock::time_point at = Clock::now();
            for (Answer& answer : instrument_.flushIdle(at))
                timing.schedule(queue, at, std::move(answer), instrument_.answerSpacing(),
                                instrument_.usbPacing());
        }
    }
}

}  // namespace quno::sim
