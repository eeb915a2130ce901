// PortSlot: the instrument's open serial port, shared-owned.
//
// Each transfer takes its own reference for as long as it runs; taking the port down only
// removes it from new transfers, and the descriptor closes when the last running transfer
// lets go. So no transfer ever uses a descriptor that another thread closed meanwhile, and
// a close never cuts into a running exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/device_info_block.h"
#include "platform/platform.h"
#include "platform/thread_annotations.h"

namespace quno {

// Whether the link on the open port is in step: a typed exchange that failed leaves it out
// of step until an exchange gets it back (link/resync.h). `reference` is the information
// block held when it went out of step, the answer that tells the link is back; `answerMs` the
// longest answer time of the exchanges that failed since.
struct LinkStep {
    bool outOfStep = false;
    DeviceInfoBlock reference;
    uint32_t answerMs = 0;
};

class PortSlot {
public:
    using PortRef = std::shared_ptr<platform::SerialPort>;

    // The open port for one transfer, or null when none is open.
    PortRef acquire() const {
        platform::Hold<platform::Mutex> guard(mutex_);
        return port_;
    }

    bool isOpen() const {
        platform::Hold<platform::Mutex> guard(mutex_);
        return port_ != nullptr;
    }

    // Makes `port` the open port; a port open before is closed (once its transfers end).
    void install(PortRef port) {
        PortRef previous;
        {
            platform::Hold<platform::Mutex> guard(mutex_);
            previous = std::move(port_);
            port_ = std::move(port);
            step_ = LinkStep{};  // a port starts in step
        }
    }

    // The link step of `port` when it is the open port; nothing otherwise (a search's
    // candidate, or a port closed meanwhile).
    std::optional<LinkStep> linkStep(const platform::SerialPort& port) const {
        platform::Hold<platform::Mutex> guard(mutex_);
        if (port_.get() != &port) return std::nullopt;
        return step_;
    }

    // Sets the link step of `port` when it is the open port.
    void setLinkStep(const platform::SerialPort& port, const LinkStep& step) {
        platform::Hold<platform::Mutex> guard(mutex_);
        if (port_.get() == &port) step_ = step;
    }

    // Sets the slot to "none"; the old port closes when its last transfer ends.
    void close() { install(nullptr); }

private:
    mutable platform::Mutex mutex_;
    PortRef port_ QUNO_GUARDED_BY(mutex_);
    LinkStep step_ QUNO_GUARDED_BY(mutex_);
};

}  // namespace quno
