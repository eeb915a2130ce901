// The six memory operations, and the default instrument's memory exports: each export is its
// instrument call on QUNODefaultInstrument(), true when that call answered QUNO_STATUS_OK.
// Each operation takes apiLock for its whole run, so that no other exchange comes between its
// frames.
#include <mutex>

#include "memory/block_protocol.h"
#include "memory/memory_operations.h"
#include "memory/progress.h"
#include "memory/regions.h"
#include "quno_sdk.h"

namespace quno {

// Reads from address 0 with no region table involved, so the only limit on `count` is the
// address-space check in readBlocks. The progress sink runs while apiLock is held, as it does in
// the other operations here.
bool flashRead(Instrument& instrument, uint8_t* buffer, uint32_t count,
               const ProgressSink& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return readBlocks(instrument, 0, buffer, count, frames::kSerialFlash, progress);
}

// An unknown region number is refused by readRegion before any frame is sent, even when `count` is
// 0.
bool flashReadRegion(Instrument& instrument, int32_t region, uint8_t* buffer, uint32_t count,
                     const ProgressSink& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return readRegion(instrument, flashRegions, frames::kSerialFlash, region, buffer, count,
                      progress);
}

// Differs from the flash read in both table and tag. The two must be changed together: the table
// gives the base address, the tag says which memory space that address belongs to.
bool memMapReadRegion(Instrument& instrument, int32_t region, uint8_t* buffer, uint32_t count,
                      const ProgressSink& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return readRegion(instrument, memMapRegions, frames::kMemoryMap, region, buffer, count,
                      progress);
}

// Works in whole 4 KiB units from address 0, so flash behind the data up to the next unit boundary
// is overwritten too: 5000 bytes replace the first 8192.
WriteOutcome flashWrite(Instrument& instrument, const uint8_t* data, uint32_t count,
                        const ProgressSink& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return writeWholeFlash(instrument, data, count, progress);
}

// Unlike the region read, this holds `count` to the region's capacity. The whole region is erased
// first, so old contents beyond `count` are lost.
WriteOutcome flashWriteRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                              uint32_t count, const ProgressSink& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return writeFlashRegion(instrument, region, data, count, progress);
}

WriteOutcome memMapWriteRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                               uint32_t count, const ProgressSink& progress) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return writeMemMapRegion(instrument, region, data, count, progress);
}

}  // namespace quno

extern "C" {

QUNO_BOOL QUNO_CALL QUNOSPIFlashRead(uint8_t* buffer, uint32_t count, ProgressCallback callback) {
    // The relay has to stay a named local that outlives the call: user() points at the callback
    // stored inside it, and each report reads the callback through that pointer.
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentSPIFlashRead(QUNODefaultInstrument(), buffer, count, relay.report(),
                                      relay.user()) == QUNO_STATUS_OK;
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                       ProgressCallback callback) {
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentSPIFlashReadEx(QUNODefaultInstrument(), region, buffer, count,
                                        relay.report(), relay.user()) == QUNO_STATUS_OK;
}

QUNO_BOOL QUNO_CALL QUNOMemMapReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                     ProgressCallback callback) {
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentMemMapReadEx(QUNODefaultInstrument(), region, buffer, count,
                                      relay.report(), relay.user()) == QUNO_STATUS_OK;
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashWrite(const uint8_t* data, uint32_t count,
                                      ProgressCallback callback) {
    // With a null callback report() is null as well, so the instrument call gets no report
    // function rather than a relay that would call through null.
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentSPIFlashWrite(QUNODefaultInstrument(), data, count, relay.report(),
                                       relay.user()) == QUNO_STATUS_OK;
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                        ProgressCallback callback) {
    // Every status other than QUNO_STATUS_OK becomes false here, so the caller of this export
    // cannot tell a refused write from one that ended in another way.
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentSPIFlashWriteEx(QUNODefaultInstrument(), region, data, count,
                                         relay.report(), relay.user()) == QUNO_STATUS_OK;
}

QUNO_BOOL QUNO_CALL QUNOMemMapWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                      ProgressCallback callback) {
    quno::ProgressRelay relay(callback);
    return QUNOInstrumentMemMapWriteEx(QUNODefaultInstrument(), region, data, count, relay.report(),
                                       relay.user()) == QUNO_STATUS_OK;
}

}  // extern "C"
