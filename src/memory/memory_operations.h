// The flash, memory-map and LCM operations on one instrument: what the exports run on the
// default instrument. Each takes the instrument's apiLock for its whole run, so no other
// exchange comes between its frames; progress goes to the sink it is given. True on success.
#pragma once

#include <cstdint>

#include "core/instrument.h"
#include "memory/progress.h"
#include "memory/regions.h"

namespace quno {

bool flashRead(Instrument& instrument, uint8_t* buffer, uint32_t count,
               const ProgressSink& progress);
bool flashReadRegion(Instrument& instrument, int32_t region, uint8_t* buffer, uint32_t count,
                     const ProgressSink& progress);
bool memMapReadRegion(Instrument& instrument, int32_t region, uint8_t* buffer, uint32_t count,
                      const ProgressSink& progress);
WriteOutcome flashWrite(Instrument& instrument, const uint8_t* data, uint32_t count,
                        const ProgressSink& progress);
WriteOutcome flashWriteRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                              uint32_t count, const ProgressSink& progress);
WriteOutcome memMapWriteRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                               uint32_t count, const ProgressSink& progress);

// The LCM calibration's start and stop (lcm_calibration.h), under the lock.
bool startLcm(Instrument& instrument);
WriteOutcome stopLcm(Instrument& instrument, const ProgressSink& progress);

}  // namespace quno
