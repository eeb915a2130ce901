#include "link/port_timeouts.h"

#include "core/library_state.h"

namespace quno {

void prepareOpenedPort(platform::SerialPort& port) {
    port.setTimeouts(kNormalTimeouts);
    port.setQueueSizes(kPortQueueBytes, kPortQueueBytes);
}

void PortTimeoutsScope::apply(const platform::PortTimeouts& timeouts) {
    if (PortSlot::PortRef port = state().port.acquire()) {
        port->setTimeouts(timeouts);
        port->setQueueSizes(kPortQueueBytes, kPortQueueBytes);
    }
}

}  // namespace quno
