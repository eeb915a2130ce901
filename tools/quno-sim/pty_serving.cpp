// quno-sim without a command: the instrument on a pseudo-terminal.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "serving.h"
#include "sim/pty_driver.h"

namespace quno::tools {

namespace {

volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onStopSignal(int) { stopSignal = 1; }

constexpr auto kPollInterval = std::chrono::milliseconds(20);

void announce(const sim::PtyDriver& driver, const std::string& linkPath) {
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(driver.devicePath().c_str(), linkPath.c_str()) != 0)
            std::fprintf(stderr, "quno-sim: cannot link %s to %s\n", linkPath.c_str(),
                         driver.devicePath().c_str());
    }
    std::printf("%s\n", driver.devicePath().c_str());
    std::fflush(stdout);
}

// Sleeps up to `duration`, returning early on a stop signal.
void waitOrStop(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopRequested() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kPollInterval);
}

}  // namespace

bool stopRequested() { return stopSignal != 0; }

void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

int servePseudoTerminal(sim::Instrument& instrument, const SimOptions&,
                        const std::string& linkPath) {
    auto driver = std::make_unique<sim::PtyDriver>(instrument);
    announce(*driver, linkPath);
    while (!stopRequested()) {
        std::this_thread::sleep_for(kPollInterval);
        instrument.clearFrameLog();  // nobody reads it here; keep memory flat
        if (!instrument.offBus()) continue;
        // Off the bus: a restart comes back on a fresh pseudo-terminal, as a re-plugged
        // device gets a fresh port; a drop-off for good leaves the old one hung up.
        const auto comeBack = instrument.pendingReturn();
        if (!comeBack) continue;
        std::fprintf(stderr, "quno-sim: restarting\n");
        waitOrStop(*comeBack);
        if (stopRequested()) break;
        driver.reset();
        instrument.comeBackOnBus();
        driver = std::make_unique<sim::PtyDriver>(instrument);
        announce(*driver, linkPath);
    }
    if (!linkPath.empty()) ::unlink(linkPath.c_str());
    return 0;
}

}  // namespace quno::tools
