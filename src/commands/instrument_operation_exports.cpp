// The operations of the 19 exports on an instrument opened with QUNOOpenInstrument.
#include "commands/commands.h"
#include "connection/instrument_handle.h"
#include "core/abi_boundary.h"
#include "firmware/burn.h"
#include "firmware/image_loader.h"
#include "memory/memory_operations.h"
#include "quno_sdk.h"

namespace quno {

namespace {

// The host's report with its pointer; none when `report` is null.
MemoryProgress progressTo(QUNOProgressReport report, void* user) {
    MemoryProgress progress;
    if (report != nullptr)
        progress.sink = [report, user](uint32_t done, uint32_t total) {
            report(user, done, total);
        };
    return progress;
}

// Runs `operation` on the handle's instrument; `failure` for a null handle. The export's name
// is the caller's.
template <typename Result, typename Operation>
Result onInstrument(QUNOInstrument* handle, Result failure, Operation&& operation,
                    const char* exportName = __builtin_FUNCTION()) {
    return guardedCall<Result>(
        failure,
        [&]() -> Result {
            // Counted in: QUNOCloseInstrument waits for it before it frees the handle.
            return asHandleCall(handle, failure, operation);
        },
        exportName);
}

}  // namespace

}  // namespace quno

using quno::Instrument;
using quno::onInstrument;
using quno::progressTo;

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOInstrumentUpdateSetting(QUNOInstrument* instrument, int32_t value1,
                                                       int32_t value2, int32_t value3,
                                                       int32_t value4) {
    return onInstrument<int32_t>(instrument, QUNO_RESULT_NO_PORT, [&](Instrument& on) {
        return quno::updateSetting(on, value1, value2, value3, value4);
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentUpdateSettingEx(QUNOInstrument* instrument, int32_t value1,
                                                         int32_t value2, int32_t value3,
                                                         int32_t value4, int32_t value5,
                                                         int32_t value6) {
    return onInstrument<int32_t>(instrument, QUNO_RESULT_NO_PORT, [&](Instrument& on) {
        return quno::updateSettingEx(on, value1, value2, value3, value4, value5, value6);
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentSendCommand(QUNOInstrument* instrument,
                                                     const uint8_t* command, int32_t commandLength,
                                                     uint8_t* reply, int32_t replyLength) {
    return onInstrument<int32_t>(instrument, QUNO_RESULT_NO_PORT, [&](Instrument& on) {
        return quno::sendCommand(on, command, commandLength, reply, replyLength);
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentSendCommandEx(QUNOInstrument* instrument,
                                                       const uint8_t* command,
                                                       int32_t commandLength, uint8_t* reply,
                                                       int32_t* replyLength) {
    return onInstrument<int32_t>(instrument, QUNO_RESULT_NO_PORT, [&](Instrument& on) {
        return quno::sendCommandEx(on, command, commandLength, reply, replyLength);
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentReadValue(QUNOInstrument* instrument, int32_t* status1,
                                                   int32_t* status2, int32_t* status3,
                                                   int32_t* status4, int32_t* status5,
                                                   double* value) {
    return onInstrument<int32_t>(instrument, QUNO_RESULT_SHORT, [&](Instrument& on) {
        return quno::readValue(on, status1, status2, status3, status4, status5, value);
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentSPIFlashRead(QUNOInstrument* instrument, uint8_t* buffer,
                                                        uint32_t count, QUNOProgressReport report,
                                                        void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::flashRead(on, buffer, count, progressTo(report, user));
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentSPIFlashReadEx(QUNOInstrument* instrument,
                                                          int32_t region, uint8_t* buffer,
                                                          uint32_t count, QUNOProgressReport report,
                                                          void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::flashReadRegion(on, region, buffer, count, progressTo(report, user));
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentMemMapReadEx(QUNOInstrument* instrument, int32_t region,
                                                        uint8_t* buffer, uint32_t count,
                                                        QUNOProgressReport report, void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::memMapReadRegion(on, region, buffer, count, progressTo(report, user));
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentSPIFlashWrite(QUNOInstrument* instrument,
                                                         const uint8_t* data, uint32_t count,
                                                         QUNOProgressReport report, void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::flashWrite(on, data, count, progressTo(report, user));
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentSPIFlashWriteEx(QUNOInstrument* instrument,
                                                           int32_t region, const uint8_t* data,
                                                           uint32_t count,
                                                           QUNOProgressReport report, void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::flashWriteRegion(on, region, data, count, progressTo(report, user));
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentMemMapWriteEx(QUNOInstrument* instrument, int32_t region,
                                                         const uint8_t* data, uint32_t count,
                                                         QUNOProgressReport report, void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::memMapWriteRegion(on, region, data, count, progressTo(report, user));
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentStartLCMCalibration(QUNOInstrument* instrument) {
    return onInstrument<bool>(instrument, false,
                              [&](Instrument& on) { return quno::startLcm(on); });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentStopLCMCalibration(QUNOInstrument* instrument,
                                                              QUNOProgressReport report,
                                                              void* user) {
    return onInstrument<bool>(instrument, false, [&](Instrument& on) {
        return quno::stopLcm(on, progressTo(report, user));
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentLoadBinFile(QUNOInstrument* instrument,
                                                     const char* fileName, int32_t* version1,
                                                     int32_t* version2) {
    return onInstrument<int32_t>(instrument, QUNO_LOAD_NULL_ARGUMENT, [&](Instrument& on) {
        return quno::loadFirmwareImage(on, fileName, version1, version2);
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentBurnBinFile(QUNOInstrument* instrument,
                                                     QUNOBurnReport report, void* user) {
    return onInstrument<int32_t>(instrument, QUNO_BURN_NO_INSTRUMENT, [&](Instrument& on) {
        quno::BurnReporter reporter;
        if (report != nullptr)
            reporter = [report, user](int32_t stage, int32_t value) { report(user, stage, value); };
        return quno::burnFirmware(on, std::move(reporter), /*keepOpen=*/true);
    });
}

}  // extern "C"
