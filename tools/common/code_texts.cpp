#include "code_texts.h"

namespace quno::tool {

namespace {

constexpr const char* kUnchanged = "the instrument was not changed";
constexpr const char* kBeforeRestart = "the burn stopped before the restart; burn again";
constexpr const char* kOldVersionBlock =
    "the instrument runs the new firmware, but its information block may not carry the new "
    "version";

struct StatusRow {
    QUNOStatus code;
    ExitCode exit;
    const char* name;
};

// A lost instrument is an exchange that failed; one that is held, may not be opened, is not
// attached or is no instrument was never connected.
constexpr StatusRow kStatuses[] = {
    {QUNO_STATUS_OK, ExitCode::Ok, "QUNO_STATUS_OK"},
    {QUNO_STATUS_NO_DEVICE, ExitCode::ExchangeFailed, "QUNO_STATUS_NO_DEVICE"},
    {QUNO_STATUS_BUSY, ExitCode::NoInstrument, "QUNO_STATUS_BUSY"},
    {QUNO_STATUS_ACCESS, ExitCode::NoInstrument, "QUNO_STATUS_ACCESS"},
    {QUNO_STATUS_NOT_FOUND, ExitCode::NoInstrument, "QUNO_STATUS_NOT_FOUND"},
    {QUNO_STATUS_TIMEOUT, ExitCode::ExchangeFailed, "QUNO_STATUS_TIMEOUT"},
    {QUNO_STATUS_IO, ExitCode::ExchangeFailed, "QUNO_STATUS_IO"},
    {QUNO_STATUS_VERIFY, ExitCode::VerifyFailed, "QUNO_STATUS_VERIFY"},
    {QUNO_STATUS_REJECTED, ExitCode::NoInstrument, "QUNO_STATUS_REJECTED"},
    // The tools pass no null and nothing out of range: one that comes back is their fault.
    {QUNO_STATUS_INVALID_ARGUMENT, ExitCode::Internal, "QUNO_STATUS_INVALID_ARGUMENT"},
    {QUNO_STATUS_CANCELLED, ExitCode::Interrupted, "QUNO_STATUS_CANCELLED"},
};

struct BurnRow {
    int32_t code;
    ExitCode exit;
    const char* name;
    const char* state;
};

constexpr BurnRow kBurnOutcomes[] = {
    {QUNO_BURN_OK, ExitCode::Ok, "QUNO_BURN_OK", "the instrument runs the new firmware"},
    {QUNO_BURN_NO_IMAGE, ExitCode::BurnFailed, "QUNO_BURN_NO_IMAGE", kUnchanged},
    {QUNO_BURN_IDENTIFY_FAILED, ExitCode::BurnFailed, "QUNO_BURN_IDENTIFY_FAILED", kUnchanged},
    {QUNO_BURN_NO_INSTRUMENT, ExitCode::NoInstrument, "QUNO_BURN_NO_INSTRUMENT", kUnchanged},
    {QUNO_BURN_START_FAILED, ExitCode::BurnFailed, "QUNO_BURN_START_FAILED", kBeforeRestart},
    {QUNO_BURN_WRITE_NOT_SENT, ExitCode::BurnFailed, "QUNO_BURN_WRITE_NOT_SENT", kBeforeRestart},
    {QUNO_BURN_WRITE_NOT_ANSWERED, ExitCode::BurnFailed, "QUNO_BURN_WRITE_NOT_ANSWERED",
     kBeforeRestart},
    {QUNO_BURN_READ_BACK_NOT_SENT, ExitCode::BurnFailed, "QUNO_BURN_READ_BACK_NOT_SENT",
     kBeforeRestart},
    {QUNO_BURN_READ_BACK_NOT_ANSWERED, ExitCode::BurnFailed, "QUNO_BURN_READ_BACK_NOT_ANSWERED",
     kBeforeRestart},
    {QUNO_BURN_MISMATCH, ExitCode::VerifyFailed, "QUNO_BURN_MISMATCH", kBeforeRestart},
    {QUNO_BURN_RESTART_NOT_SENT, ExitCode::BurnFailed, "QUNO_BURN_RESTART_NOT_SENT",
     kBeforeRestart},
    {QUNO_BURN_NOT_BACK, ExitCode::BurnFailed, "QUNO_BURN_NOT_BACK",
     "unplug it and plug it in again"},
    {QUNO_BURN_INFO_NOT_SENT, ExitCode::BurnFailed, "QUNO_BURN_INFO_NOT_SENT", kOldVersionBlock},
    {QUNO_BURN_INFO_NOT_ANSWERED, ExitCode::BurnFailed, "QUNO_BURN_INFO_NOT_ANSWERED",
     kOldVersionBlock},
    {QUNO_BURN_HELD_AFTER_RESTART, ExitCode::BurnFailed, "QUNO_BURN_HELD_AFTER_RESTART",
     "the instrument runs the new firmware, but its information block does not carry the new "
     "version; close the program that holds its port"},
};

struct LoadRow {
    int32_t code;
    const char* name;
    ExitCode exit;
    bool dropsHeldImage;
};

// A load that fails once the file is being read (memory, opening, reading, the record) has
// let go of the image held before; the checks before it (arguments, a running burn, the
// file's attributes and size) leave it held.
constexpr LoadRow kLoadCodes[] = {
    {QUNO_LOAD_OPEN_FAILED, "QUNO_LOAD_OPEN_FAILED", ExitCode::FileError, true},
    {QUNO_LOAD_NO_ATTRIBUTES, "QUNO_LOAD_NO_ATTRIBUTES", ExitCode::FileError, false},
    {QUNO_LOAD_SIZE_OUT_OF_BOUNDS, "QUNO_LOAD_SIZE_OUT_OF_BOUNDS", ExitCode::ImageRejected, false},
    {QUNO_LOAD_NO_MEMORY, "QUNO_LOAD_NO_MEMORY", ExitCode::ImageRejected, true},
    {QUNO_LOAD_SHORT_READ, "QUNO_LOAD_SHORT_READ", ExitCode::FileError, true},
    {QUNO_LOAD_IDENTITY_MISMATCH, "QUNO_LOAD_IDENTITY_MISMATCH", ExitCode::ImageRejected, true},
    {QUNO_LOAD_NULL_ARGUMENT, "QUNO_LOAD_NULL_ARGUMENT", ExitCode::ImageRejected, false},
    {QUNO_LOAD_BURN_RUNNING, "QUNO_LOAD_BURN_RUNNING", ExitCode::BurnFailed, false},
};

// The statuses lie below the burn outcomes and load results.
bool isStatus(int32_t code) { return code <= QUNO_STATUS_NO_DEVICE; }

// The rows made up for codes the header does not name carry no header name.
bool named(const char* name) { return std::string(name).rfind("QUNO_", 0) == 0; }

std::string withUnknownCode(const char* name, const char* message, int32_t code) {
    if (named(name)) return message;
    return std::string(message) + " (code " + std::to_string(code) + ")";
}

}  // namespace

StatusCodeText statusCodeText(QUNOStatus code) {
    for (const StatusRow& row : kStatuses)
        if (row.code == code) return {code, row.name, QUNOStatusText(code), row.exit};
    return {code, "unknown status", QUNOStatusText(code), ExitCode::Internal};
}

BurnOutcomeText burnOutcomeText(int32_t code) {
    if (isStatus(code)) {
        // A burn on an open instrument answers with a QUNOStatus: one lost (unplugged) before
        // or during the burn may wait in its boot loader once it is back.
        const StatusCodeText status = statusCodeText(code);
        const char* state = code == QUNO_STATUS_NO_DEVICE
                                ? "plug it in again; if the burn had begun, burn again"
                                : kUnchanged;
        return {code, status.name, status.message, state, status.exit};
    }
    // The library's word for QUNO_STATUS_OK, which the burn's success shares, is "done".
    if (code == QUNO_BURN_OK)
        return {code, "QUNO_BURN_OK",
                "burned and verified; the instrument restarted and took its new version",
                kBurnOutcomes[0].state, ExitCode::Ok};
    for (const BurnRow& row : kBurnOutcomes)
        if (row.code == code) return {code, row.name, QUNOStatusText(code), row.state, row.exit};
    return {code, "unknown burn outcome", QUNOStatusText(code), kBeforeRestart,
            ExitCode::BurnFailed};
}

LoadCodeText loadCodeText(int32_t code) {
    if (isStatus(code)) {
        const StatusCodeText status = statusCodeText(code);
        return {code, status.name, QUNOLoadResultText(code), status.exit, false};
    }
    for (const LoadRow& row : kLoadCodes)
        if (row.code == code)
            return {code, row.name, QUNOLoadResultText(code), row.exit, row.dropsHeldImage};
    return {code, "unknown load result", QUNOLoadResultText(code), ExitCode::ImageRejected, false};
}

bool burnStoppedBeforeRestart(int32_t code) {
    // Building a std::string makes this compare characters; two plain char pointers would compare
    // addresses. QUNO_BURN_MISMATCH gives true, QUNO_BURN_NOT_BACK false, because its state speaks
    // of unplugging.
    return std::string(burnOutcomeText(code).state) == kBeforeRestart;
}

std::string statusMessage(QUNOStatus code) {
    const StatusCodeText row = statusCodeText(code);
    return withUnknownCode(row.name, row.message, code);
}

std::string burnOutcomeMessage(int32_t code) {
    const BurnOutcomeText row = burnOutcomeText(code);
    return withUnknownCode(row.name, row.message, code);
}

std::string loadCodeMessage(int32_t code) {
    const LoadCodeText row = loadCodeText(code);
    return withUnknownCode(row.name, row.message, code);
}

std::string burnStageName(int32_t stage) {
    switch (stage) {
        case QUNO_STAGE_PREPARING: return "preparing";
        case QUNO_STAGE_WRITING: return "writing";
        case QUNO_STAGE_VERIFYING: return "verifying";
        case QUNO_STAGE_VERIFIED: return "verified";
        case QUNO_STAGE_RESTARTED: return "restarted";
        case QUNO_STAGE_OUTCOME: return "outcome";
        // A stage without a name keeps its number in the text, so it can still be told from
        // others.
        default: return "stage " + std::to_string(stage);
    }
}

}  // namespace quno::tool
