// Another program that holds a port, for the tests of what the library tells and does about it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quno::testing {

// Another program that holds a port: a child process with the port open under its exclusive
// lock, as a program that opens every serial port as it appears holds it, until release().
class OtherProgram {
public:
    explicit OtherProgram(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            // Only calls that are safe after a fork of a threaded process.
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 'n';
        holds_ = child_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherProgram() { release(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool holds() const { return holds_; }
    // The program ends, and its lock goes with it.
    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (child_ > 0) {
            int status = 0;
            (void)::waitpid(child_, &status, 0);
        }
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool holds_ = false;
};

}  // namespace quno::testing
