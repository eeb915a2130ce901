#include "memory/lcm_calibration.h"

#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "link/frames.h"
#include "link/exchange.h"
#include "link/port_timeouts.h"
#include "memory/progress.h"
#include "memory/regions.h"

namespace quno {

namespace {

constexpr int32_t kCalibrationRegion = 2;

// One LcmFrame and its whole 26-byte answer.
bool exchangeLcm(bool start, frames::LcmReply& reply) {
    const frames::LcmFrame frame = frames::lcmFrame(start);
    return exchange(frame.data(), static_cast<int>(frame.size()),
                    wholeAnswer(reply.data(), static_cast<int>(reply.size())), kNormalAnswerMs)
        .answered();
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
    installedProgressCallback().store(callback);  // it stays installed afterwards
    return writeFlashRegion(kCalibrationRegion, data.data(), static_cast<uint32_t>(data.size()),
                            ProgressSink(callback));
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
