// The transfer primitives on the open port (state().port). They take no lock (callers hold
// apiLock where they must), interpret nothing, and neither open nor close the port.
#pragma once

#include <cstdint>

#include "core/instrument.h"

namespace quno {

// Writes `length` bytes. Returns -1 when no port is open (nothing happens), otherwise the
// count the port took, 0..length, within its 200 ms total write time-out.
int portWrite(Instrument& instrument, const uint8_t* buffer, int length)
    QUNO_REQUIRES(instrument.apiLock);

// Reads up to `length` bytes. Returns -1 when no port is open (the buffer is untouched),
// otherwise the count received, 0..length: it returns as soon as `length` bytes have
// arrived, or when the port's total read time-out has run out.
int portRead(Instrument& instrument, uint8_t* buffer, int length) QUNO_REQUIRES(instrument.apiLock);

}  // namespace quno
