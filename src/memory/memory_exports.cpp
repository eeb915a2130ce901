// The six memory exports. Each takes apiLock on entry, before it stores the host's callback,
// and holds it until it returns, so that no other exchange comes between its frames.
#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "memory/block_protocol.h"
#include "memory/memory_operations.h"
#include "memory/progress.h"
#include "memory/regions.h"
#include "quno_sdk.h"

namespace quno {

std::atomic<ProgressCallback>& installedProgressCallback() {
    return defaultInstrument().installedProgressCallback;
}

namespace {

// The 19 exports' callback, stored under the lock before anything is sent; it stays.
void install(Instrument& instrument, const MemoryProgress& progress)
    QUNO_REQUIRES(instrument.apiLock) {
    if (progress.installs) instrument.installedProgressCallback.store(progress.callback);
}

// The export's run on the default instrument; the export's name is the caller's.
template <typename Operation>
bool onDefaultInstrument(ProgressCallback callback, Operation&& operation,
                         const char* exportName = __builtin_FUNCTION()) {
    return guardedCall(
        false,
        [&] {
            const MemoryProgress progress{ProgressSink(callback), true, callback};
            return operation(defaultInstrument(), progress);
        },
        exportName);
}

}  // namespace

bool flashRead(Instrument& instrument, uint8_t* buffer, uint32_t count,
               const MemoryProgress& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    install(instrument, progress);
    return readBlocks(instrument, 0, buffer, count, frames::kSerialFlash, progress.sink);
}

bool flashReadRegion(Instrument& instrument, int32_t region, uint8_t* buffer, uint32_t count,
                     const MemoryProgress& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    install(instrument, progress);
    return readRegion(instrument, flashRegions, frames::kSerialFlash, region, buffer, count,
                      progress.sink);
}

bool memMapReadRegion(Instrument& instrument, int32_t region, uint8_t* buffer, uint32_t count,
                      const MemoryProgress& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    install(instrument, progress);
    return readRegion(instrument, memMapRegions, frames::kMemoryMap, region, buffer, count,
                      progress.sink);
}

WriteOutcome flashWrite(Instrument& instrument, const uint8_t* data, uint32_t count,
                        const MemoryProgress& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    install(instrument, progress);
    return writeWholeFlash(instrument, data, count, progress.sink);
}

WriteOutcome flashWriteRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                              uint32_t count, const MemoryProgress& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    install(instrument, progress);
    return writeFlashRegion(instrument, region, data, count, progress.sink);
}

WriteOutcome memMapWriteRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                               uint32_t count, const MemoryProgress& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    install(instrument, progress);
    return writeMemMapRegion(instrument, region, data, count, progress.sink);
}

}  // namespace quno

extern "C" {

QUNO_BOOL QUNO_CALL QUNOSPIFlashRead(uint8_t* buffer, uint32_t count, ProgressCallback callback) {
    return quno::onDefaultInstrument(
        callback, [&](quno::Instrument& instrument, const quno::MemoryProgress& progress) {
            return quno::flashRead(instrument, buffer, count, progress);
        });
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                       ProgressCallback callback) {
    return quno::onDefaultInstrument(
        callback, [&](quno::Instrument& instrument, const quno::MemoryProgress& progress) {
            return quno::flashReadRegion(instrument, region, buffer, count, progress);
        });
}

QUNO_BOOL QUNO_CALL QUNOMemMapReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                     ProgressCallback callback) {
    return quno::onDefaultInstrument(
        callback, [&](quno::Instrument& instrument, const quno::MemoryProgress& progress) {
            return quno::memMapReadRegion(instrument, region, buffer, count, progress);
        });
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashWrite(const uint8_t* data, uint32_t count,
                                      ProgressCallback callback) {
    return quno::onDefaultInstrument(
        callback, [&](quno::Instrument& instrument, const quno::MemoryProgress& progress) {
            return quno::flashWrite(instrument, data, count, progress) == quno::WriteOutcome::Done;
        });
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                        ProgressCallback callback) {
    return quno::onDefaultInstrument(
        callback, [&](quno::Instrument& instrument, const quno::MemoryProgress& progress) {
            return quno::flashWriteRegion(instrument, region, data, count, progress) ==
                   quno::WriteOutcome::Done;
        });
}

QUNO_BOOL QUNO_CALL QUNOMemMapWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                      ProgressCallback callback) {
    return quno::onDefaultInstrument(
        callback, [&](quno::Instrument& instrument, const quno::MemoryProgress& progress) {
            return quno::memMapWriteRegion(instrument, region, data, count, progress) ==
                   quno::WriteOutcome::Done;
        });
}

}  // extern "C"
