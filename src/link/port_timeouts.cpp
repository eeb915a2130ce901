#include "link/port_timeouts.h"

#include "core/library_state.h"

namespace quno {

void prepareOpenedPort(platform::SerialPort& port) {
    port.setTimeouts(kNormalTimeouts);
    port.setQueueSizes(kPortQueueBytes, kPortQueueBytes);
}

namespace {
// Scopes nest on the thread that runs an operation, never across threads.
thread_local const platform::PortTimeouts* tInForce = nullptr;
}  // namespace

const platform::PortTimeouts& timeoutsInForce() { return tInForce ? *tInForce : kNormalTimeouts; }

PortTimeoutsScope::PortTimeoutsScope(Instrument& instrument, const platform::PortTimeouts& during)
    : PortTimeoutsScope(instrument.port.acquire(), during) {}

PortTimeoutsScope::PortTimeoutsScope(std::shared_ptr<platform::SerialPort> port,
                                     const platform::PortTimeouts& during)
    : port_(std::move(port)), during_(during) {
    apply(during);
    if (!port_) return;
    outer_ = tInForce;
    // Points at the member, not the parameter, which may be a temporary gone once construction
    // ends, as in RaisedReadTimeout.
    tInForce = &during_;
}

PortTimeoutsScope::~PortTimeoutsScope() {
    apply(kNormalTimeouts);
    // Scopes must end in reverse order of creation, or tInForce would point into a destroyed one.
    if (port_) tInForce = outer_;
}

void PortTimeoutsScope::apply(const platform::PortTimeouts& timeouts) {
    if (!port_) return;
    port_->setTimeouts(timeouts);
    port_->setQueueSizes(kPortQueueBytes, kPortQueueBytes);
}

}  // namespace quno
