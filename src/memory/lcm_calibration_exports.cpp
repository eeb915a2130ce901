// The default instrument's LCM calibration exports: each is its instrument call on
// QUNODefaultInstrument(), true when that call answered QUNO_STATUS_OK.
#include "memory/progress.h"
#include "quno_sdk.h"

extern "C" {

QUNO_BOOL QUNO_CALL QUNOStartLCMCalibration(void) {
    return QUNOInstrumentStartLCMCalibration(QUNODefaultInstrument()) == QUNO_STATUS_OK;
}

QUNO_BOOL QUNO_CALL QUNOStopLCMCalibration(ProgressCallback callback) {
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentStopLCMCalibration(QUNODefaultInstrument(), relay.report(),
                                            relay.user()) == QUNO_STATUS_OK;
}

}  // extern "C"
