// quno-sim without a command: the instrument on a pseudo-terminal.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "pty_link.h"
#include "serving.h"
#include "sim/pty_driver.h"
#include "stop_signals.h"

namespace quno::tools {

namespace {

std::atomic<int> stopSignal{0};
void noteStop(int signal) { stopSignal = signal; }

constexpr auto kPtyPollInterval = std::chrono::milliseconds(20);

void announce(const sim::PtyDriver& driver, const std::string& linkPath) {
    if (!linkPath.empty()) pointLink(linkPath, driver.devicePath());
    std::printf("%s\n", driver.devicePath().c_str());
    std::fflush(stdout);
}

// Sleeps up to `duration`, returning early on a stop signal.
void waitOrStop(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopRequested() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kPtyPollInterval);
}

}  // namespace

bool stopRequested() { return stopSignal != 0; }

int stopSignalNumber() { return stopSignal; }

// SIGINT, SIGTERM and a closed terminal (SIGHUP) alike: the flash file is saved, the link
// removed.
void catchStopSignals() { onStopSignal(noteStop); }

int servePseudoTerminal(sim::Instrument& instrument, const SimOptions&,
                        const std::string& linkPath) {
    auto driver = std::make_unique<sim::PtyDriver>(instrument);
    // The link is removed however serving ends, when it is still the one made here.
    struct LinkRemoval {
        const std::string& path;
        std::string device;
        ~LinkRemoval() {
            if (!path.empty()) removeLink(path, device);
        }
    } removal{linkPath, driver->devicePath()};
    announce(*driver, linkPath);
    while (!stopRequested()) {
        std::this_thread::sleep_for(kPtyPollInterval);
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
        removal.device = driver->devicePath();
        announce(*driver, linkPath);
    }
    return 0;
}

}  // namespace quno::tools
