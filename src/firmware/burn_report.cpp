#include "firmware/burn_report.h"

#include <atomic>

#include "link/discovery.h"

namespace quno {

namespace {

// The codes of a step that failed in an exchange with the instrument: a write that did not go
// out whole or an answer that did not come in full. (A mismatch had its answer; the reopen
// after the restart has no port to fail on.)
bool isExchangeFailure(int32_t code) {
    switch (code) {
        case QUNO_BURN_START_FAILED:
        case QUNO_BURN_WRITE_NOT_SENT:
        case QUNO_BURN_WRITE_NOT_ANSWERED:
        case QUNO_BURN_READ_BACK_NOT_SENT:
        case QUNO_BURN_READ_BACK_NOT_ANSWERED:
        case QUNO_BURN_RESTART_NOT_SENT:
        case QUNO_BURN_INFO_NOT_SENT:
        case QUNO_BURN_INFO_NOT_ANSWERED: return true;
        default: return false;
    }
}

int32_t outcomeOf(Instrument& instrument, int32_t code) {
    if (!instrument.burnTellsEveryOutcome)
        return code == QUNO_BURN_HELD_AFTER_RESTART ? QUNO_BURN_NOT_BACK : code;
    // Its device gone from the system, the instrument was unplugged: the boot loader did not
    // fail to answer. Asked while the port the exchange failed on is still open.
    if (isExchangeFailure(code) && hasInstrumentLeft(instrument)) return QUNO_STATUS_NO_DEVICE;
    return code;
}

}  // namespace

BurnCallbackScope::BurnCallbackScope(Instrument& instrument, BurnCallback callback)
    : instrument_(instrument) {
    instrument.burnTellsEveryOutcome = false;
    instrument.burnCallback.store(callback);
    if (callback)
        instrument.burnReporter = [callback](int32_t stage, int32_t value) {
            callback(stage, value);
        };
}

BurnCallbackScope::BurnCallbackScope(Instrument& instrument, BurnReporter reporter)
    : instrument_(instrument) {
    instrument.burnTellsEveryOutcome = true;
    instrument.burnReporter = std::move(reporter);
}

BurnCallbackScope::~BurnCallbackScope() {
    instrument_.burnTellsEveryOutcome = false;
    instrument_.burnReporter = nullptr;
    instrument_.burnCallback.store(nullptr);
}

void reportBurn(Instrument& instrument, int32_t stage, int32_t value) {
    if (instrument.burnReporter) instrument.burnReporter(stage, value);
}

void reportStep(Instrument& instrument, const StageSpan& row, uint64_t done, uint64_t total) {
    if (total == 0) return reportEnd(instrument, row);
    reportBurn(instrument, row.stage,
               static_cast<int32_t>(uint64_t{row.span} * done / total + row.base));
}

void reportStart(Instrument& instrument, const StageSpan& row) {
    reportBurn(instrument, row.stage, static_cast<int32_t>(row.base));
}

void reportEnd(Instrument& instrument, const StageSpan& row) {
    reportBurn(instrument, row.stage, static_cast<int32_t>(row.base + row.span));
}

ProgressSink stageProgress(Instrument& instrument, const StageSpan& row) {
    return [&instrument, row](uint32_t done, uint32_t total) {
        reportStep(instrument, row, done, total);
    };
}

int32_t finishBurn(Instrument& instrument, int32_t code) {
    const int32_t outcome = outcomeOf(instrument, code);
    reportBurn(instrument, QUNO_STAGE_OUTCOME, outcome);
    return outcome;
}

}  // namespace quno
