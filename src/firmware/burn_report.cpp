#include "firmware/burn_report.h"

#include "core/library_state.h"

namespace quno {

namespace {

// base + span·done/total, in 64 bits so that a large total never wraps the product and the
// value never falls within a stage.
int32_t scaled(uint32_t done, uint32_t total, BurnValueSpan values) {
    const auto span = static_cast<uint32_t>(values.span);
    if (total == 0) return values.base + values.span;
    return static_cast<int32_t>(uint64_t{span} * done / total) + values.base;
}

}  // namespace

void reportBurn(int32_t stage, int32_t value) {
    if (BurnCallback callback = state().burnCallback.load()) callback(stage, value);
}

int32_t finishBurn(int32_t code) {
    reportBurn(QUNO_STAGE_OUTCOME, code);
    return code;
}

void QUNO_CALL reportEraseProgress(uint32_t done, uint32_t total) {
    reportBurn(QUNO_STAGE_PREPARING, scaled(done, total, large_image_values::kErase));
}

void QUNO_CALL reportWriteProgress(uint32_t done, uint32_t total) {
    reportBurn(QUNO_STAGE_WRITING, scaled(done, total, large_image_values::kUpperWrite));
}

}  // namespace quno
