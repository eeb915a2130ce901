// The operations of the 19 exports on an instrument opened with QUNOOpenInstrument (or on the
// default instrument through its handle), each answering with a QUNOStatus.
#include "commands/commands.h"
#include "connection/instrument_handle.h"
#include "core/abi_boundary.h"
#include "firmware/burn.h"
#include "firmware/image_loader.h"
#include "link/discovery.h"
#include "memory/memory_operations.h"
#include "memory/regions.h"
#include "quno_sdk.h"

namespace quno {

namespace {

// The host's report with its pointer; none when `report` is null.
ProgressSink progressTo(QUNOProgressReport report, void* user) {
    if (report == nullptr) return {};
    return [report, user](uint32_t done, uint32_t total) { report(user, done, total); };
}

// A failed exchange on an instrument whose device has left the system is its loss: the port
// is closed, so that every call from now on answers QUNO_STATUS_NO_DEVICE with nothing sent
// (until the handle is closed, or its watch has the instrument back).
QUNOStatus afterFailure(Instrument& instrument, QUNOStatus status) {
    if (status != QUNO_STATUS_IO) return status;
    // Taken down meanwhile: its watch saw the device leave.
    if (!instrument.port.isOpen()) return QUNO_STATUS_NO_DEVICE;
    if (!hasInstrumentLeft(instrument)) return status;
    instrument.closePort();
    return QUNO_STATUS_NO_DEVICE;
}

// Whether a call exchanges anything: one of no bytes is done without the instrument.
enum class Sends { Frames, Nothing };

Sends sendsFor(uint32_t count) { return count == 0 ? Sends::Nothing : Sends::Frames; }

// Runs `operation` as one call on the handle's instrument, which must have its port open
// (else it was lost: nothing is sent) unless the call sends nothing. The export's name is the
// caller's.
template <typename Operation>
QUNOStatus onInstrument(QUNOInstrument* handle, Operation&& operation, Sends sends = Sends::Frames,
                        const char* exportName = __builtin_FUNCTION()) {
    return guardedCall<QUNOStatus>(
        QUNO_STATUS_IO,
        [&]() -> QUNOStatus {
            return asHandleCall<QUNOStatus>(handle, QUNO_STATUS_INVALID_ARGUMENT,
                                            [&](Instrument& on) -> QUNOStatus {
                                                if (sends == Sends::Frames && !on.port.isOpen())
                                                    return QUNO_STATUS_NO_DEVICE;
                                                return afterFailure(on, operation(on));
                                            });
        },
        exportName);
}

// The settings', raw commands' and readout's results: 1 is "no port", 2 a short transfer.
QUNOStatus statusOfResult(int32_t result) {
    switch (result) {
        case QUNO_RESULT_OK: return QUNO_STATUS_OK;
        case QUNO_RESULT_NO_PORT: return QUNO_STATUS_NO_DEVICE;
        default: return QUNO_STATUS_IO;
    }
}

QUNOStatus statusOfTransfer(bool done) { return done ? QUNO_STATUS_OK : QUNO_STATUS_IO; }

QUNOStatus statusOfWrite(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::Done: return QUNO_STATUS_OK;
        case WriteOutcome::Differs: return QUNO_STATUS_VERIFY;
        case WriteOutcome::Failed: break;
    }
    return QUNO_STATUS_IO;
}

bool isRegion(int32_t region) { return region >= 0 && region < QUNO_REGION_COUNT; }

// What a region write refuses before any exchange: no such region, a count past its end, or
// no data for a count.
bool describesRegionWrite(const RegionTable& table, int32_t region, const uint8_t* data,
                          uint32_t count) {
    if (!isRegion(region)) return false;
    if (count > table[static_cast<std::size_t>(region)].capacity) return false;
    return count == 0 || data != nullptr;
}

bool describesBuffer(const void* buffer, uint32_t count) { return count == 0 || buffer != nullptr; }

}  // namespace

}  // namespace quno

using quno::Instrument;
using quno::onInstrument;
using quno::progressTo;

extern "C" {

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentUpdateSetting(QUNOInstrument* instrument,
                                                          int32_t value1, int32_t value2,
                                                          int32_t value3, int32_t value4) {
    return onInstrument(instrument, [&](Instrument& on) {
        return quno::statusOfResult(quno::updateSetting(on, value1, value2, value3, value4));
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentUpdateSettingEx(QUNOInstrument* instrument,
                                                            int32_t value1, int32_t value2,
                                                            int32_t value3, int32_t value4,
                                                            int32_t value5, int32_t value6) {
    return onInstrument(instrument, [&](Instrument& on) {
        return quno::statusOfResult(
            quno::updateSettingEx(on, value1, value2, value3, value4, value5, value6));
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSendCommand(QUNOInstrument* instrument,
                                                        const uint8_t* command,
                                                        int32_t commandLength, uint8_t* reply,
                                                        int32_t replyLength) {
    if (!quno::describesRawCommand(command, commandLength, reply, replyLength))
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(instrument, [&](Instrument& on) {
        return quno::statusOfResult(
            quno::sendCommand(on, command, commandLength, reply, replyLength));
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSendCommandEx(QUNOInstrument* instrument,
                                                          const uint8_t* command,
                                                          int32_t commandLength, uint8_t* reply,
                                                          int32_t* replyLength) {
    if (!quno::describesRawCommand(command, commandLength, reply, replyLength))
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(instrument, [&](Instrument& on) {
        return quno::statusOfResult(
            quno::sendCommandEx(on, command, commandLength, reply, replyLength));
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentReadValue(QUNOInstrument* instrument, int32_t* status1,
                                                      int32_t* status2, int32_t* status3,
                                                      int32_t* status4, int32_t* status5,
                                                      double* value) {
    return onInstrument(instrument, [&](Instrument& on) {
        return quno::statusOfResult(
            quno::readValue(on, status1, status2, status3, status4, status5, value));
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashRead(QUNOInstrument* instrument,
                                                         uint8_t* buffer, uint32_t count,
                                                         QUNOProgressReport report, void* user) {
    if (!quno::describesBuffer(buffer, count)) return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(
        instrument,
        [&](Instrument& on) {
            return quno::statusOfTransfer(
                quno::flashRead(on, buffer, count, progressTo(report, user)));
        },
        quno::sendsFor(count));
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashReadEx(QUNOInstrument* instrument,
                                                           int32_t region, uint8_t* buffer,
                                                           uint32_t count,
                                                           QUNOProgressReport report, void* user) {
    if (!quno::isRegion(region) || !quno::describesBuffer(buffer, count))
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(
        instrument,
        [&](Instrument& on) {
            return quno::statusOfTransfer(
                quno::flashReadRegion(on, region, buffer, count, progressTo(report, user)));
        },
        quno::sendsFor(count));
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentMemMapReadEx(QUNOInstrument* instrument, int32_t region,
                                                         uint8_t* buffer, uint32_t count,
                                                         QUNOProgressReport report, void* user) {
    if (!quno::isRegion(region) || !quno::describesBuffer(buffer, count))
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(
        instrument,
        [&](Instrument& on) {
            return quno::statusOfTransfer(
                quno::memMapReadRegion(on, region, buffer, count, progressTo(report, user)));
        },
        quno::sendsFor(count));
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashWrite(QUNOInstrument* instrument,
                                                          const uint8_t* data, uint32_t count,
                                                          QUNOProgressReport report, void* user) {
    if (!quno::describesBuffer(data, count) || count > QUNO_FLASH_SIZE)
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(
        instrument,
        [&](Instrument& on) {
            return quno::statusOfWrite(quno::flashWrite(on, data, count, progressTo(report, user)));
        },
        quno::sendsFor(count));
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentSPIFlashWriteEx(QUNOInstrument* instrument,
                                                            int32_t region, const uint8_t* data,
                                                            uint32_t count,
                                                            QUNOProgressReport report, void* user) {
    if (!quno::describesRegionWrite(quno::flashRegions, region, data, count))
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(
        instrument,
        [&](Instrument& on) {
            return quno::statusOfWrite(
                quno::flashWriteRegion(on, region, data, count, progressTo(report, user)));
        },
        quno::sendsFor(count));
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentMemMapWriteEx(QUNOInstrument* instrument,
                                                          int32_t region, const uint8_t* data,
                                                          uint32_t count, QUNOProgressReport report,
                                                          void* user) {
    if (!quno::describesRegionWrite(quno::memMapRegions, region, data, count))
        return QUNO_STATUS_INVALID_ARGUMENT;
    return onInstrument(
        instrument,
        [&](Instrument& on) {
            return quno::statusOfWrite(
                quno::memMapWriteRegion(on, region, data, count, progressTo(report, user)));
        },
        quno::sendsFor(count));
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentStartLCMCalibration(QUNOInstrument* instrument) {
    return onInstrument(instrument,
                        [&](Instrument& on) { return quno::statusOfTransfer(quno::startLcm(on)); });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentStopLCMCalibration(QUNOInstrument* instrument,
                                                               QUNOProgressReport report,
                                                               void* user) {
    return onInstrument(instrument, [&](Instrument& on) {
        return quno::statusOfWrite(quno::stopLcm(on, progressTo(report, user)));
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentLoadBinFile(QUNOInstrument* instrument,
                                                        const char* fileName, int32_t* version1,
                                                        int32_t* version2) {
    // A load exchanges nothing: it needs no port.
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_IO, [&]() -> QUNOStatus {
        return quno::asHandleCall<QUNOStatus>(
            instrument, QUNO_STATUS_INVALID_ARGUMENT, [&](Instrument& on) -> QUNOStatus {
                int32_t first = 0;
                int32_t second = 0;
                const int32_t loaded = quno::loadFirmwareImage(on, fileName, &first, &second);
                if (loaded <= 0) return loaded;
                if (version1 != nullptr) *version1 = first;
                if (version2 != nullptr) *version2 = second;
                return QUNO_STATUS_OK;
            });
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentBurnBinFile(QUNOInstrument* instrument,
                                                        QUNOBurnReport report, void* user) {
    // A burn opens the instrument itself when no port is open (the default instrument before
    // a connection, an instrument an earlier burn left in its boot loader): the loss of an
    // instrument opened as a handle is told before it starts.
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_IO, [&]() -> QUNOStatus {
        return quno::asHandleCall<QUNOStatus>(
            instrument, QUNO_STATUS_INVALID_ARGUMENT, [&](Instrument& on) -> QUNOStatus {
                if (!instrument->isDefault() && !on.port.isOpen() && !on.leftInBootLoader.get())
                    return QUNO_STATUS_NO_DEVICE;
                quno::BurnReporter reporter;
                if (report != nullptr)
                    reporter = [report, user](int32_t stage, int32_t value) {
                        report(user, stage, value);
                    };
                return quno::burnFirmware(on, std::move(reporter), /*keepOpen=*/true);
            });
    });
}

}  // extern "C"
