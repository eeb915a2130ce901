// The identify handshake.
#pragma once

#include "core/instrument.h"
#include "platform/platform.h"

namespace quno {

// Sends the identify request on `port` and reads the 64-byte DeviceInfoBlock into the library
// state. True when a whole block with the instrument's signature arrived. An answer that
// carries the signature is kept (a short one followed by zeros); without it (no answer, a
// wrong one, the request not gone out whole, or the link out of step and not brought back,
// link/resync.h) the kept block is left as it was. Input left over on the port is discarded first. Returns as soon as
// the whole answer is in; without one, after the 100 ms answer time, and on a search's
// candidate after at least 100 ms of quiet line more (see link/exchange.h).
// The block is kept in `instrument`.
bool identifyOn(Instrument& instrument, platform::SerialPort& port);

// identifyOn the instrument's open port; false without a port (the kept block is left as it
// was).
bool identifyInstrument(Instrument& instrument) QUNO_REQUIRES(instrument.apiLock);

}  // namespace quno
