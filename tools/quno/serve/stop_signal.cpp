#include "stop_signal.h"

#include <atomic>
#include <csignal>

namespace quno::serve {

namespace {

// Lock-free, so that the handler may count and another thread read it.
std::atomic<int> stopsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopsSeen.fetch_add(1); }

}  // namespace

void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool stopSignalled() { return stopsSeen.load() > 0; }

int stopSignals() { return stopsSeen.load(); }

}  // namespace quno::serve
