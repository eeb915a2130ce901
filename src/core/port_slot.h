// PortSlot: the instrument's open serial port, shared-owned.
//
// Each transfer takes its own reference for as long as it runs; taking the port down only
// removes it from new transfers, and the descriptor closes when the last running transfer
// lets go. So no transfer ever uses a descriptor that another thread closed meanwhile, and
// a close never cuts into a running exchange.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/thread_annotations.h"

namespace quno {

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
        }
    }

    // Empties the slot; the old port closes when its last transfer ends.
    void close() { install(nullptr); }

private:
    mutable platform::Mutex mutex_;
    PortRef port_ QUNO_GUARDED_BY(mutex_);
};

}  // namespace quno
