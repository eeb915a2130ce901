// The port's read time-out, raised for the length of a write or an erase.
#pragma once

#include <cstdint>

#include "core/library_state.h"

namespace quno {

// The time-outs a port has from its opening on: the instrument answers within 100 ms.
constexpr platform::PortTimeouts kNormalTimeouts{100, 200};
constexpr uint32_t kPortQueueBytes = 4096;

// Raises the read time-out of whatever port is open (so the instrument has `readTotalMs` to
// answer each frame) and puts the normal time-outs back when it goes, on every path: a
// failed write must not leave later exchanges waiting 2000 ms for their answers. With no
// port open it does nothing.
class RaisedReadTimeout {
public:
    explicit RaisedReadTimeout(uint32_t readTotalMs) {
        apply({readTotalMs, kNormalTimeouts.writeTotalMs});
    }
    ~RaisedReadTimeout() { apply(kNormalTimeouts); }
    RaisedReadTimeout(const RaisedReadTimeout&) = delete;
    RaisedReadTimeout& operator=(const RaisedReadTimeout&) = delete;

private:
    static void apply(const platform::PortTimeouts& timeouts) {
        if (PortSlot::PortRef port = state().port.acquire()) {
            port->setTimeouts(timeouts);
            port->setQueueSizes(kPortQueueBytes, kPortQueueBytes);
        }
    }
};

}  // namespace quno
