// What a burn tells the host: stages and values through its BurnCallback, laid out in one
// table of stage spans that both procedures report along.
#pragma once

#include <cstdint>
#include <functional>

#include "core/instrument.h"
#include "memory/progress.h"
#include "quno_sdk.h"

namespace quno {

// One row of the stage table: step `done` of `total` reports base + span·done/total, and the
// row's end reports base + span.
struct StageSpan {
    QUNOBurnStage stage;
    uint32_t base;
    uint32_t span;
};

// The stage table. The boot-loader procedure writes (0..50) and reads back (49..99) its
// blocks; the large-image procedure prepares the flash (3..10), writes the lower part
// (10..30) and the upper part (30..50), and reads back the lower (50..75) and upper part
// (75..99). Then both report (QUNO_STAGE_VERIFIED, 99) and (QUNO_STAGE_RESTARTED, 100).
namespace stages {
constexpr StageSpan kBootLoaderWrite{QUNO_STAGE_WRITING, 0, 50};
constexpr StageSpan kBootLoaderVerify{QUNO_STAGE_VERIFYING, 49, 50};
constexpr StageSpan kFlashErase{QUNO_STAGE_PREPARING, 3, 7};
constexpr StageSpan kLowerPartWrite{QUNO_STAGE_WRITING, 10, 20};
constexpr StageSpan kUpperPartWrite{QUNO_STAGE_WRITING, 30, 20};
constexpr StageSpan kLowerPartVerify{QUNO_STAGE_VERIFYING, 50, 25};
constexpr StageSpan kUpperPartVerify{QUNO_STAGE_VERIFYING, 75, 24};
constexpr int32_t kVerifiedValue = QUNO_BURN_VALUE_VERIFIED;
constexpr int32_t kRestartedValue = QUNO_BURN_VALUE_RESTARTED;
// The values the public header tells hosts.
static_assert(kFlashErase.base == QUNO_BURN_VALUE_PREPARE_FIRST &&
              kFlashErase.base + kFlashErase.span == QUNO_BURN_VALUE_PREPARE_LAST &&
              kUpperPartWrite.base == QUNO_BURN_VALUE_UPPER_WRITE_FIRST &&
              kUpperPartWrite.base + kUpperPartWrite.span == QUNO_BURN_VALUE_UPPER_WRITE_LAST &&
              kUpperPartVerify.base == QUNO_BURN_VALUE_UPPER_VERIFY_FIRST &&
              kUpperPartVerify.base + kUpperPartVerify.span == QUNO_BURN_VALUE_UPPER_VERIFY_LAST);
}  // namespace stages

// Where a burn reports; empty: nowhere.
using BurnReporter = std::function<void(int32_t stage, int32_t value)>;

// Sets where the burn on `instrument` reports for as long as the scope lives. A burn for
// QUNOBurnBinFile's `callback` ends with that export's codes; one for a `reporter` (the
// instrument exports') with every outcome (see finishBurn).
class BurnCallbackScope {
public:
    BurnCallbackScope(Instrument& instrument, BurnCallback callback);
    BurnCallbackScope(Instrument& instrument, BurnReporter reporter);
    ~BurnCallbackScope();
    BurnCallbackScope(const BurnCallbackScope&) = delete;
    BurnCallbackScope& operator=(const BurnCallbackScope&) = delete;

private:
    Instrument& instrument_;
};

// Calls the burn's callback, if one is set, with (stage, value).
void reportBurn(Instrument& instrument, int32_t stage, int32_t value);

// Reports step `done` of `total` on `row` (total 0: the row's end); the product stays within
// 64 bits, so a large total never wraps it.
void reportStep(Instrument& instrument, const StageSpan& row, uint64_t done, uint64_t total);

// Reports the row's start (base) or end (base + span).
void reportStart(Instrument& instrument, const StageSpan& row);
void reportEnd(Instrument& instrument, const StageSpan& row);

// A progress sink that turns the block protocol's bytes into steps on `row`.
ProgressSink stageProgress(Instrument& instrument, const StageSpan& row);

// Reports the burn's outcome as (QUNO_STAGE_OUTCOME, outcome) and returns it: every end of a
// burn goes through here. The outcome is `code`, but for a burn that tells every outcome
// (burnTellsEveryOutcome) a failed exchange with an instrument no longer present is
// QUNO_STATUS_NO_DEVICE, and for one that does not QUNO_BURN_HELD_AFTER_RESTART is
// QUNO_BURN_NOT_BACK.
int32_t finishBurn(Instrument& instrument, int32_t code);

}  // namespace quno
