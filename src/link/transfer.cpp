#include "link/transfer.h"

#include "core/library_state.h"

namespace quno {

int portWrite(Instrument& instrument, const uint8_t* buffer, int length) {
    // The reference keeps the descriptor open for the whole transfer, whoever closes the
    // port meanwhile.
    PortSlot::PortRef port = instrument.port.acquire();
    if (!port) return -1;
    // Tested after the port, so a length of 0 still returns -1 when no port is open and 0 when one
    // is.
    if (length <= 0 || buffer == nullptr) return 0;
    return port->write(buffer, length);
}

int portRead(Instrument& instrument, uint8_t* buffer, int length) {
    PortSlot::PortRef port = instrument.port.acquire();
    if (!port) return -1;
    if (length <= 0 || buffer == nullptr) return 0;
    return port->read(buffer, length);
}

}  // namespace quno
