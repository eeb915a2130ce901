/*
 * Turns a burn's progress into stage and value pairs for the one host callback, kept in an atomic
 * while a scope lives; with none set, reports are dropped.
 */
#include "firmware/burn_report.h"

#include <atomic>

namespace quno {

namespace {
// Burns are kept apart by apiLock, so one scope at most is alive.
std::atomic<BurnCallback> gBurnCallback{nullptr};
}  // namespace

BurnCallbackScope::BurnCallbackScope(BurnCallback callback) { gBurnCallback.store(callback); }
BurnCallbackScope::~BurnCallbackScope() { gBurnCallback.store(nullptr); }

BurnCallback burnCallbackInUse() { return gBurnCallback.load(); }

void reportBurn(int32_t stage, int32_t value) {
    if (BurnCallback callback = gBurnCallback.load()) callback(stage, value);
}

void reportStep(const StageSpan& row, uint64_t done, uint64_t total) {
    // Nothing to transfer counts as finished, which also avoids dividing by zero.
    if (total == 0) return reportEnd(row);
    // Multiplying before dividing keeps the fraction: on kBootLoaderVerify, step 256 of 1024 gives
    // 50 * 256 / 1024 = 12, plus 49 is 61.
    reportBurn(row.stage, static_cast<int32_t>(uint64_t{row.span} * done / total + row.base));
}

void reportStart(const StageSpan& row) { reportBurn(row.stage, static_cast<int32_t>(row.base)); }

void reportEnd(const StageSpan& row) {
    reportBurn(row.stage, static_cast<int32_t>(row.base + row.span));
}

ProgressSink stageProgress(const StageSpan& row) {
    return [row](uint32_t done, uint32_t total) { reportStep(row, done, total); };
}

int32_t finishBurn(int32_t code) {
    reportBurn(QUNO_STAGE_OUTCOME, code);
    return code;
}

}  // namespace quno
