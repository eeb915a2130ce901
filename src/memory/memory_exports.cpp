// The six memory exports. Each takes ApiLock on entry, before it stores the host's callback,
// and holds it until it returns, so that no other exchange comes between its frames.
#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "memory/block_protocol.h"
#include "memory/regions.h"
#include "quno_sdk.h"

namespace quno {

namespace {

// Runs `operation` under ApiLock with `callback` installed; false on any failure. The
// export's name is the caller's.
template <typename Operation>
bool underApiLock(ProgressCallback callback, Operation&& operation,
                  const char* exportName = __builtin_FUNCTION()) {
    return guardedCall(
        false,
        [&] {
            std::lock_guard<platform::Lock> lock(state().apiLock);
            state().progressCallback.store(callback);
            return operation() == 1;
        },
        exportName);
}

int readRegion(const RegionTable& table, frames::MemorySpaceTag tag, int32_t region,
               uint8_t* buffer, uint32_t count) {
    const std::optional<MemoryRegion> row = findRegion(table, region);
    if (!row) return 0;
    // The count is not held to the region: a read runs on into the next one.
    return readBlocks(row->base, buffer, count, tag);
}

}  // namespace

}  // namespace quno

using quno::underApiLock;

extern "C" {

bool QUNO_CALL QUNOSPIFlashRead(uint8_t* buffer, uint32_t count, ProgressCallback callback) {
    return underApiLock(callback,
                        [&] { return quno::readBlocks(0, buffer, count, quno::frames::kSerialFlash); });
}

bool QUNO_CALL QUNOSPIFlashReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                  ProgressCallback callback) {
    return underApiLock(callback, [&] {
        return quno::readRegion(quno::flashRegions, quno::frames::kSerialFlash, region, buffer,
                                count);
    });
}

bool QUNO_CALL QUNOMemMapReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                ProgressCallback callback) {
    return underApiLock(callback, [&] {
        return quno::readRegion(quno::memMapRegions, quno::frames::kMemoryMap, region, buffer,
                                count);
    });
}

bool QUNO_CALL QUNOSPIFlashWrite(const uint8_t* data, uint32_t count, ProgressCallback callback) {
    return underApiLock(callback, [&] { return quno::writeWholeFlash(data, count); });
}

bool QUNO_CALL QUNOSPIFlashWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                   ProgressCallback callback) {
    return underApiLock(callback, [&] { return quno::writeFlashRegion(region, data, count); });
}

bool QUNO_CALL QUNOMemMapWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                 ProgressCallback callback) {
    return underApiLock(callback, [&] { return quno::writeMemMapRegion(region, data, count); });
}

}  // extern "C"
