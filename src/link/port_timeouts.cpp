#include "link/port_timeouts.h"

#include "core/library_state.h"

namespace quno {

void prepareOpenedPort(platform::SerialPort& port) {
    port.setTimeouts(kNormalTimeouts);
    port.setQueueSizes(kPortQueueBytes, kPortQueueBytes);
}

PortTimeoutsScope::PortTimeoutsScope(const platform::PortTimeouts& during)
    : PortTimeoutsScope(defaultInstrument(), during) {}

PortTimeoutsScope::PortTimeoutsScope(Instrument& instrument, const platform::PortTimeouts& during)
    : PortTimeoutsScope(instrument.port.acquire(), during) {}

void PortTimeoutsScope::apply(const platform::PortTimeouts& timeouts) {
    if (!port_) return;
    port_->setTimeouts(timeouts);
    port_->setQueueSizes(kPortQueueBytes, kPortQueueBytes);
}

}  // namespace quno
