// The port's normal time-outs and queue sizes, and the guard that changes the time-outs for
// the length of one operation (a write or an erase, whose answers take longer; a readout,
// whose read ends once the line is quiet).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace quno {

// The time-outs a port has from its opening on: the instrument answers within 100 ms, and a
// frame is written within 200 ms.
constexpr platform::PortTimeouts kNormalTimeouts{100, 200, 0};
constexpr uint32_t kNormalAnswerMs = kNormalTimeouts.readTotalMs;
constexpr uint32_t kPortQueueBytes = 4096;

// Gives a freshly opened port the normal time-outs and queue sizes.
void prepareOpenedPort(platform::SerialPort& port);

// Gives whatever port is open `during` and puts the normal time-outs back when it goes, on
// every path: a failed write must not leave later exchanges waiting 2000 ms for their
// answers. With no port open it does nothing.
class PortTimeoutsScope {
public:
    explicit PortTimeoutsScope(const platform::PortTimeouts& during) { apply(during); }
    ~PortTimeoutsScope() { apply(kNormalTimeouts); }
    PortTimeoutsScope(const PortTimeoutsScope&) = delete;
    PortTimeoutsScope& operator=(const PortTimeoutsScope&) = delete;

private:
    static void apply(const platform::PortTimeouts& timeouts);
};

// The instrument has `readTotalMs` to answer each frame while it lives.
class RaisedReadTimeout : public PortTimeoutsScope {
public:
    explicit RaisedReadTimeout(uint32_t readTotalMs)
        : PortTimeoutsScope({readTotalMs, kNormalTimeouts.writeTotalMs, 0}) {}
};

}  // namespace quno
