// Two simulated instruments as USB devices in a umockdev testbed, and a command run with
// them: `instruments_testbed COMMAND [ARGUMENTS]`, itself run under umockdev-wrapper, so that
// the command's unmodified library finds both through libudev. An instrument that restarts
// comes back at once on the next free tty (ttyACM6, 7, ...). SIGTERM and SIGINT are passed
// on to the command; the exit status is the command's.
//
// Instrument 1: ttyACM4 at location 1-2, serial QUNO-0001, firmware 4.1, readout value 11.11.
// Instrument 2: ttyACM5 at location 1-10, serial QUNO-0002, firmware 5.2, readout value 22.22.
// With QUNO_TESTBED_DROP_OFF_AFTER=N in the environment, instrument 2 drops off the bus after
// answering N frames, and comes back as one that restarted does. With
// QUNO_TESTBED_FIRST_LEAVES_AFTER=N, instrument 1 drops off after N frames and stays away, as
// one unplugged.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "sim_instrument.h"
#include "umockdev/mock_usb_tty.h"

namespace {

volatile sig_atomic_t child = 0;

void passOn(int signal) {
    if (child > 0) ::kill(child, signal);
}

std::shared_ptr<quno::sim::Instrument> instrument(const char* firmware, const char* readout,
                                                  int dropOffAfter = -1) {
    quno::tools::SimOptions options;
    options.firmware = firmware;
    options.readout = readout;
    options.dropOffAfter = dropOffAfter;
    return quno::tools::makeSimInstrument(options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENTS]\n", argv[0]);
        return 2;
    }
    // The testbed must exist before any udev object does.
    quno::testing::gTestbed = umockdev_testbed_new();
    int status = 0;
    {
        const char* firstLeavesAfter = std::getenv("QUNO_TESTBED_FIRST_LEAVES_AFTER");
        quno::testing::MockUsbTty first(
            {4, "1-2", "QUNO-0001"},
            instrument("4.1", "3,1,0,0,0,1111",
                       firstLeavesAfter ? std::atoi(firstLeavesAfter) : -1));
        const char* dropOffAfter = std::getenv("QUNO_TESTBED_DROP_OFF_AFTER");
        quno::testing::MockUsbTty second(
            {5, "1-10", "QUNO-0002"},
            instrument("5.2", "3,1,0,0,0,2222", dropOffAfter ? std::atoi(dropOffAfter) : -1));
        struct sigaction action = {};
        action.sa_handler = passOn;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only this process keeps the pseudo-terminals' masters.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            ::execvp(argv[1], argv + 1);
            std::fprintf(stderr, "cannot run %s\n", argv[1]);
            ::_exit(127);
        }
        child = pid;
        // An instrument that restarts (after a burn) goes off the bus; it comes back at once,
        // on a new tty, as the system would list it again.
        int nextTty = 6;
        for (;;) {
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno != EINTR)) break;
            if (first.instrument().offBus()) {
                if (firstLeavesAfter != nullptr)
                    first.unplug();  // once: it has no driver after that
                else
                    first.replug(nextTty++);
            }
            if (second.instrument().offBus()) second.replug(nextTty++);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    g_object_unref(quno::testing::gTestbed);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
