// The port's normal time-outs and queue sizes, and the guard that changes the time-outs for
// the length of one operation (a write or an erase, whose answers take longer; a readout,
// whose read ends once the line is quiet).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/instrument.h"
#include "link/frames.h"
#include "platform/platform.h"

namespace quno {

// The time-outs a port has from its opening on: the instrument answers within 100 ms, and a
// frame is written within 200 ms.
constexpr platform::PortTimeouts kNormalTimeouts{frames::kPromptAnswerMs, 200, 0};
constexpr uint32_t kNormalAnswerMs = kNormalTimeouts.readTotalMs;
constexpr uint32_t kPortQueueBytes = 4096;

// Gives a freshly opened port the normal time-outs and queue sizes.
void prepareOpenedPort(platform::SerialPort& port);

// The time-outs that this thread's innermost PortTimeoutsScope put on its port; the normal
// ones outside any. A resync (link/resync.h) runs on the normal ones and puts these back.
const platform::PortTimeouts& timeoutsInForce();

// Gives a port `during` and puts the normal time-outs back on it when it goes, on every path:
// a failed write must not leave later exchanges waiting 2000 ms for their answers. Without a
// port it does nothing.
class PortTimeoutsScope {
public:
    // On whatever port `instrument` has open now.
    PortTimeoutsScope(Instrument& instrument, const platform::PortTimeouts& during);
    PortTimeoutsScope(std::shared_ptr<platform::SerialPort> port,
                      const platform::PortTimeouts& during);
    ~PortTimeoutsScope();
    PortTimeoutsScope(const PortTimeoutsScope&) = delete;
    PortTimeoutsScope& operator=(const PortTimeoutsScope&) = delete;

private:
    void apply(const platform::PortTimeouts& timeouts);

    std::shared_ptr<platform::SerialPort> port_;
    platform::PortTimeouts during_;
    const platform::PortTimeouts* outer_ = nullptr;  // the scope's before it, this thread
};

// The instrument has `readTotalMs` to answer each frame while it lives.
class RaisedReadTimeout : public PortTimeoutsScope {
public:
    RaisedReadTimeout(Instrument& instrument, uint32_t readTotalMs)
        : PortTimeoutsScope(instrument, {readTotalMs, kNormalTimeouts.writeTotalMs, 0}) {}
};

}  // namespace quno
