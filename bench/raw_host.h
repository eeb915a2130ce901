// The raw baseline of the benchmarks: the least a host can do over a pty, with plain
// open/write/poll/read and no library in between.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quno::bench {

// Opens a pty slave in raw mode, non-blocking. Returns the descriptor, or -1.
inline int openRawPort(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Writes one frame, then polls and reads until `answerSize` bytes are in `answer`.
inline bool rawExchange(int fd, const uint8_t* frame, std::size_t size, uint8_t* answer,
                        std::size_t answerSize, int timeoutMs = 2000) {
    if (::write(fd, frame, size) != static_cast<ssize_t>(size)) return false;
    std::size_t got = 0;
    while (got < answerSize) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
        const ssize_t n = ::read(fd, answer + got, answerSize - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quno::bench
