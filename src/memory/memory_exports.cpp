// The six memory exports. Each takes apiLock on entry, before it stores the host's callback,
// and holds it until it returns, so that no other exchange comes between its frames.
#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "memory/block_protocol.h"
#include "memory/progress.h"
#include "memory/regions.h"
#include "quno_sdk.h"

namespace quno {

std::atomic<ProgressCallback>& installedProgressCallback() {
    static std::atomic<ProgressCallback> installed{nullptr};
    return installed;
}

namespace {

// Runs `operation` under apiLock, its progress going to `callback`; false on any failure.
// The export's name is the caller's.
template <typename Operation>
bool underApiLock(ProgressCallback callback, Operation&& operation,
                  const char* exportName = __builtin_FUNCTION()) {
    return guardedCall(
        false,
        [&] {
            std::lock_guard<platform::Lock> lock(state().apiLock);
            installedProgressCallback().store(callback);  // it stays installed afterwards
            return operation(ProgressSink(callback)) == 1;
        },
        exportName);
}

}  // namespace

}  // namespace quno

using quno::ProgressSink;
using quno::underApiLock;

extern "C" {

QUNO_BOOL QUNO_CALL QUNOSPIFlashRead(uint8_t* buffer, uint32_t count, ProgressCallback callback) {
    return underApiLock(callback, [&](const ProgressSink& progress) {
        return quno::readBlocks(0, buffer, count, quno::frames::kSerialFlash, progress);
    });
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                       ProgressCallback callback) {
    return underApiLock(callback, [&](const ProgressSink& progress) {
        return quno::readRegion(quno::flashRegions, quno::frames::kSerialFlash, region, buffer,
                                count, progress);
    });
}

QUNO_BOOL QUNO_CALL QUNOMemMapReadEx(int32_t region, uint8_t* buffer, uint32_t count,
                                     ProgressCallback callback) {
    return underApiLock(callback, [&](const ProgressSink& progress) {
        return quno::readRegion(quno::memMapRegions, quno::frames::kMemoryMap, region, buffer,
                                count, progress);
    });
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashWrite(const uint8_t* data, uint32_t count,
                                      ProgressCallback callback) {
    return underApiLock(callback, [&](const ProgressSink& progress) {
        return quno::writeWholeFlash(data, count, progress);
    });
}

QUNO_BOOL QUNO_CALL QUNOSPIFlashWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                        ProgressCallback callback) {
    return underApiLock(callback, [&](const ProgressSink& progress) {
        return quno::writeFlashRegion(region, data, count, progress);
    });
}

QUNO_BOOL QUNO_CALL QUNOMemMapWriteEx(int32_t region, const uint8_t* data, uint32_t count,
                                      ProgressCallback callback) {
    return underApiLock(callback, [&](const ProgressSink& progress) {
        return quno::writeMemMapRegion(region, data, count, progress);
    });
}

}  // extern "C"
