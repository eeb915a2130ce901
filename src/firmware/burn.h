// The burn of the held image into one instrument: what QUNOBurnBinFile runs on the default
// instrument.
#pragma once

#include <cstdint>

#include "core/instrument.h"
#include "firmware/burn_report.h"

namespace quno {

// Burns `instrument`'s held image into it, reporting to `reporter` (or the export's
// `callback`) on the calling thread; QUNO_BURN_OK or a QUNOBurnResult (see QUNOBurnBinFile).
// A burn for a `reporter` ends with every outcome, as QUNOInstrumentBurnBinFile tells them
// (QUNO_STATUS_NO_DEVICE for an instrument lost mid-burn, QUNO_BURN_HELD_AFTER_RESTART); one
// for a `callback` with QUNOBurnBinFile's codes alone.
// Holds the instrument's apiLock throughout; other instruments are not held up.
// With `keepOpen`, the port the write-back went through stays open after a success.
int32_t burnFirmware(Instrument& instrument, BurnReporter reporter, bool keepOpen);
int32_t burnFirmware(Instrument& instrument, BurnCallback callback);

}  // namespace quno
