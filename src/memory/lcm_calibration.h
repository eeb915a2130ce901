// The LCM calibration: start and stop requests; a stop's 24 calibration bytes are stored,
// verified, at the start of flash region 2.
#pragma once

#include "memory/regions.h"

#include "core/instrument.h"
#include "memory/progress.h"
#include "quno_sdk.h"

namespace quno {

// Sends the start LcmFrame and reads its 26-byte answer (not examined). True when both moved
// whole; false otherwise (no port, short write, answer not 26 bytes within 100 ms).
bool startLcmCalibration(Instrument& instrument) QUNO_REQUIRES(instrument.apiLock);

// Sends the stop LcmFrame, reads its 26-byte answer and stores answer bytes 2-25 with
// writeFlashRegion (region 2), its progress to `progress`. Done when the exchange succeeded
// and the data read back equal, Differs when they did not. A failed exchange (Failed) touches
// no flash.
WriteOutcome stopLcmCalibration(Instrument& instrument, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);

}  // namespace quno
