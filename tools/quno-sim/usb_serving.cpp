// quno-sim -- COMMAND: the instrument as a USB device in a umockdev testbed, and COMMAND run
// under umockdev's preload so that its unmodified library finds the device there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "serving.h"
#include "stop_signals.h"
#include "usb_testbed.h"

namespace quno::tools {

namespace {

constexpr auto kBusPollInterval = std::chrono::milliseconds(10);
constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";

std::string preloadValue() {
    const char* preload = std::getenv("LD_PRELOAD");
    std::string value = kPreloadLibrary;
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    return value;
}

bool underPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, kPreloadLibrary) != nullptr;
}

// Runs in the child: the preload and the testbed's folder (UMOCKDEV_DIR, set when the
// testbed was made) come with the environment; no descriptor of ours goes along, so that
// only this process holds the pseudo-terminals' masters and an unplug hangs them up.
[[noreturn]] void execUnderPreload(const std::vector<std::string>& command) {
    releaseStopSignalsInChild();
    if (!underPreload()) ::setenv("LD_PRELOAD", preloadValue().c_str(), 1);

    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd) ::close(static_cast<int>(fd));

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "quno-sim: cannot run %s\n", argv[0]);
    ::_exit(127);
}

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

void reexecUnderPreload(char** argv) {
    if (underPreload()) return;
    ::setenv("LD_PRELOAD", preloadValue().c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // The preload library comes before the sanitizer's runtime, on purpose.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(asanOptions != nullptr ? asanOptions : "") + ":verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    ::execv("/proc/self/exe", argv);
    throw std::runtime_error("cannot restart under umockdev's preload library");
}

int runWithUsbDevice(const std::vector<sim::Instrument*>& instruments, const SimOptions& options,
                     const std::vector<std::string>& command) {
    UsbTestbed testbed;  // first, before anything here touches udev
    for (std::size_t i = 0; i < instruments.size(); ++i)
        testbed.plug(static_cast<int>(i) + 1, *instruments[i],
                     options.comNumber + static_cast<int>(i), false);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot start the command");
    if (child == 0) execUnderPreload(command);

    using Clock = std::chrono::steady_clock;
    struct Return {
        bool pending = false;
        Clock::time_point at{};
    };
    std::vector<Return> returns(instruments.size());
    bool forwardedStop = false;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (stopRequested() && !forwardedStop) {
            ::kill(child, stopSignalNumber());
            forwardedStop = true;
        }
        std::this_thread::sleep_for(kBusPollInterval);
        for (std::size_t i = 0; i < instruments.size(); ++i) {
            sim::Instrument& instrument = *instruments[i];
            const int socket = static_cast<int>(i) + 1;
            instrument.clearFrameLog();  // nobody reads it here; keep memory flat

            // A restart or a drop-off takes the instrument off the bus: unplug it; a restart
            // plugs it in again once its return delay has passed.
            if (testbed.plugged(socket) && instrument.offBus()) {
                const auto delay = instrument.pendingReturn();
                testbed.unplug(socket);
                if (delay) returns[i] = {true, Clock::now() + *delay};
            }
            if (returns[i].pending && Clock::now() >= returns[i].at) {
                returns[i].pending = false;
                instrument.comeBackOnBus();
                testbed.plug(socket, instrument, options.comNumber + socket - 1, true);
            }
        }
    }
    return exitStatus(status);
}

}  // namespace quno::tools
