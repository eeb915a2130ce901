// The LCM calibration: start and stop requests; a stop's 24 calibration bytes are stored,
// verified, at the start of flash region 2.
#pragma once

#include "memory/regions.h"

#include "core/instrument.h"
#include "quno_sdk.h"

namespace quno {

// Sends the start LcmFrame and reads its 26-byte answer (not examined). True when both moved
// whole; false otherwise (no port, short write, answer not 26 bytes within 100 ms).
bool startLcmCalibration(Instrument& instrument) QUNO_REQUIRES(instrument.apiLock);

// Sends the stop LcmFrame, reads its 26-byte answer, installs `callback` and stores answer
// bytes 2-25 with writeFlashRegion (region 2). Done when the exchange succeeded and the data
// read back equal, Differs when they did not. A failed exchange (Failed) installs nothing and
// touches no flash.
struct MemoryProgress;
WriteOutcome stopLcmCalibration(Instrument& instrument, const MemoryProgress& progress)
    QUNO_REQUIRES(instrument.apiLock);

// The same on the default instrument, for callers that own its port.
bool startLcmCalibration();
bool stopLcmCalibration(ProgressCallback callback);

}  // namespace quno
