// Serves one simulated instrument on a fresh pseudo-terminal for a Windows program under
// Wine: prints the pty's path on the first line, serves until SIGTERM or SIGINT, then prints
// every frame it received, one a line: the frame kind and its bytes in hex.
#include <signal.h>

#include <cstdio>

#include "sim/instrument.h"
#include "sim/pty_driver.h"

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the driver's thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto instrument = quno::sim::makeInstrument();
    quno::sim::PtyDriver driver(*instrument);  // puts the pty in raw mode itself
    std::printf("%s\n", driver.devicePath().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    driver.stop();
    for (const quno::sim::ReceivedFrame& frame : instrument->frameLog()) {
        std::printf("%s", frame.kind.c_str());
        for (uint8_t byte : frame.bytes) std::printf(" %02x", byte);
        std::printf("\n");
    }
    return 0;
}
