#include "memory/lcm_calibration.h"

#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "memory/regions.h"

namespace quno {

namespace {

constexpr uint32_t kLcmWaitMs = 200;
constexpr int32_t kCalibrationRegion = 2;

// One LcmFrame and its whole 26-byte answer.
bool exchangeLcm(bool start, frames::LcmReply& reply) {
    const frames::LcmFrame frame = frames::lcmFrame(start);
    const int frameSize = static_cast<int>(frame.size());
    if (portWrite(frame.data(), frameSize) != frameSize) return false;
    const int replySize = static_cast<int>(reply.size());
    return portRead(reply.data(), replySize, kLcmWaitMs) == replySize;
}

}  // namespace

int startLcmCalibration() {
    frames::LcmReply reply;
    return exchangeLcm(true, reply) ? 1 : 0;
}

int stopLcmCalibration(ProgressCallback callback) {
    frames::LcmReply reply;
    if (!exchangeLcm(false, reply)) return 0;
    const frames::LcmCalibrationData data = frames::lcmCalibrationData(reply);
    state().progressCallback.store(callback);
    return writeFlashRegion(kCalibrationRegion, data.data(), static_cast<uint32_t>(data.size()));
}

}  // namespace quno

extern "C" {

QUNO_BOOL QUNO_CALL QUNOStartLCMCalibration(void) {
    return quno::guardedCall(false, [] {
        std::lock_guard<quno::platform::Lock> lock(quno::state().apiLock);
        return quno::startLcmCalibration() == 1;
    });
}

QUNO_BOOL QUNO_CALL QUNOStopLCMCalibration(ProgressCallback callback) {
    return quno::guardedCall(false, [&] {
        std::lock_guard<quno::platform::Lock> lock(quno::state().apiLock);
        return quno::stopLcmCalibration(callback) == 1;
    });
}

}  // extern "C"
