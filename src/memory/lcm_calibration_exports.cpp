// The two LCM calibration exports of the default instrument.
#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "memory/memory_operations.h"
#include "memory/progress.h"
#include "quno_sdk.h"

extern "C" {

QUNO_BOOL QUNO_CALL QUNOStartLCMCalibration(void) {
    return quno::guardedCall(false, [] { return quno::startLcm(quno::defaultInstrument()); });
}

QUNO_BOOL QUNO_CALL QUNOStopLCMCalibration(ProgressCallback callback) {
    return quno::guardedCall(false, [&] {
        return quno::stopLcm(quno::defaultInstrument(),
                             quno::MemoryProgress{quno::ProgressSink(callback), true, callback}) ==
               quno::WriteOutcome::Done;
    });
}

}  // extern "C"
