#include "stop_signal.h"

#include <atomic>
#include <csignal>

namespace quno::serve {

namespace {

// Lock-free, so that the handler may set it and another thread read it.
std::atomic<bool> stopSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopSeen.store(true); }

}  // namespace

void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool stopSignalled() { return stopSeen.load(); }

}  // namespace quno::serve
