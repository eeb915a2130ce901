#include "link/transfer.h"

#include "core/library_state.h"

namespace quno {

namespace {
// How long a writer waits for its transfer to complete; the port's write time-out (200 ms)
// bounds the transfer itself.
constexpr uint32_t kWriteWaitMs = 200;
}  // namespace

int portWrite(const uint8_t* buffer, int length) {
    // The reference keeps the descriptor open for the whole transfer, whoever closes the
    // port meanwhile.
    PortSlot::PortRef port = state().port.acquire();
    if (!port) return -1;
    if (length <= 0 || buffer == nullptr) return 0;
    return port->write(buffer, length, kWriteWaitMs);
}

int portRead(uint8_t* buffer, int length, uint32_t waitMs) {
    PortSlot::PortRef port = state().port.acquire();
    if (!port) return -1;
    if (length <= 0 || buffer == nullptr) return 0;
    return port->read(buffer, length, waitMs);
}

}  // namespace quno
