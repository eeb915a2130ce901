#include "stop_signal.h"

#include <atomic>

#include "stop_signals.h"

namespace quno::serve {

namespace {

std::atomic<int> stopsSeen{0};

void countStop(int) { stopsSeen.fetch_add(1); }

}  // namespace

// In place of the tool's own action: the server ends when its stopper sees the count.
void catchStopSignals() { tools::onStopSignal(countStop); }

bool stopSignalled() { return stopsSeen.load() > 0; }

int stopSignals() { return stopsSeen.load(); }

}  // namespace quno::serve
