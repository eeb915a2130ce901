#include "stop_signal.h"

#include <csignal>

namespace quno::serve {

namespace {

volatile std::sig_atomic_t stopSeen = 0;

extern "C" void onStopSignal(int) { stopSeen = 1; }

}  // namespace

void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool stopSignalled() { return stopSeen != 0; }

}  // namespace quno::serve
