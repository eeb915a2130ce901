/*
 * Starts and stops the LCM calibration with one request and one fixed-size answer each. A stop
 * goes further: the calibration bytes cut from its answer are passed to the verified region write,
 * so they reach flash only after a whole answer arrived. The outer pair takes apiLock and calls
 * the inner pair, which expects it to be held already.
 */
#include "memory/lcm_calibration.h"

#include "memory/memory_operations.h"

#include <mutex>

#include "core/library_state.h"
#include "link/frame_kinds.h"
#include "link/exchange.h"
#include "memory/progress.h"
#include "memory/regions.h"

namespace quno {

namespace {

constexpr int32_t kCalibrationRegion = 2;

// One LcmFrame and its whole 26-byte answer.
bool exchangeLcm(Instrument& instrument, bool start, frames::LcmReply& reply)
    QUNO_REQUIRES(instrument.apiLock) {
    const frames::LcmFrame frame = frames::lcmFrame(start);
    // The kind only selects the answer time; the frame itself was already built from `start`.
    const frames::KindId kind = start ? frames::KindId::LcmStart : frames::KindId::LcmStop;
    return exchange(instrument, frame.data(), static_cast<int>(frame.size()),
                    wholeAnswer(reply.data(), static_cast<int>(reply.size())),
                    frames::frameKind(kind).answerMs)
        .answered();
}

}  // namespace

bool startLcmCalibration(Instrument& instrument) {
    frames::LcmReply reply;
    return exchangeLcm(instrument, true, reply);
}

WriteOutcome stopLcmCalibration(Instrument& instrument, const ProgressSink& progress) {
    frames::LcmReply reply;
    if (!exchangeLcm(instrument, false, reply)) return WriteOutcome::Failed;
    const frames::LcmCalibrationData data = frames::lcmCalibrationData(reply);
    return writeFlashRegion(instrument, kCalibrationRegion, data.data(),
                            static_cast<uint32_t>(data.size()), progress);
}

bool startLcm(Instrument& instrument) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return startLcmCalibration(instrument);
}

WriteOutcome stopLcm(Instrument& instrument, const ProgressSink& progress) {
    // Held across both the stop exchange and the erase, write and read-back that follow.
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    return stopLcmCalibration(instrument, progress);
}

}  // namespace quno
