#include "code_texts.h"

#include "quno_sdk.h"

namespace quno::tool {

namespace {

constexpr const char* kUnchanged = "the instrument was not changed";
constexpr const char* kBeforeRestart = "the burn stopped before the restart; burn again";

constexpr BurnOutcomeText kBurnOutcomes[] = {
    {QUNO_BURN_OK, "QUNO_BURN_OK",
     "burned and verified; the instrument restarted and took its new version",
     "the instrument runs the new firmware", ExitCode::Ok},
    {QUNO_BURN_NO_IMAGE, "QUNO_BURN_NO_IMAGE", "no firmware image is loaded", kUnchanged,
     ExitCode::BurnFailed},
    {QUNO_BURN_IDENTIFY_FAILED, "QUNO_BURN_IDENTIFY_FAILED",
     "the instrument did not answer identify once opened", kUnchanged, ExitCode::BurnFailed},
    {QUNO_BURN_NO_INSTRUMENT, "QUNO_BURN_NO_INSTRUMENT",
     "no instrument was found to burn (5 attempts)", kUnchanged, ExitCode::NoInstrument},
    {QUNO_BURN_START_FAILED, "QUNO_BURN_START_FAILED",
     "the instrument's boot loader did not start (no answer to the start of programming)",
     kBeforeRestart, ExitCode::BurnFailed},
    {QUNO_BURN_WRITE_NOT_SENT, "QUNO_BURN_WRITE_NOT_SENT",
     "a firmware block could not be sent, or the serial flash did not take the image's upper "
     "part",
     kBeforeRestart, ExitCode::BurnFailed},
    {QUNO_BURN_WRITE_NOT_ANSWERED, "QUNO_BURN_WRITE_NOT_ANSWERED",
     "the boot loader did not acknowledge a firmware block", kBeforeRestart, ExitCode::BurnFailed},
    {QUNO_BURN_READ_BACK_NOT_SENT, "QUNO_BURN_READ_BACK_NOT_SENT",
     "a read-back request could not be sent", kBeforeRestart, ExitCode::BurnFailed},
    {QUNO_BURN_READ_BACK_NOT_ANSWERED, "QUNO_BURN_READ_BACK_NOT_ANSWERED",
     "the boot loader did not answer a read-back request", kBeforeRestart, ExitCode::BurnFailed},
    {QUNO_BURN_MISMATCH, "QUNO_BURN_MISMATCH",
     "verification failed: the firmware read back differs from the image", kBeforeRestart,
     ExitCode::VerifyFailed},
    {QUNO_BURN_RESTART_NOT_SENT, "QUNO_BURN_RESTART_NOT_SENT",
     "the restart command could not be sent", kBeforeRestart, ExitCode::BurnFailed},
    {QUNO_BURN_NOT_BACK, "QUNO_BURN_NOT_BACK", "the instrument did not come back after its restart",
     "unplug it and plug it in again", ExitCode::BurnFailed},
    {QUNO_BURN_INFO_NOT_SENT, "QUNO_BURN_INFO_NOT_SENT",
     "the information block could not be written back",
     "the instrument runs the new firmware, but its information block may not carry the new "
     "version",
     ExitCode::BurnFailed},
    {QUNO_BURN_INFO_NOT_ANSWERED, "QUNO_BURN_INFO_NOT_ANSWERED",
     "the instrument did not answer the information-block write-back",
     "the instrument runs the new firmware, but its information block may not carry the new "
     "version",
     ExitCode::BurnFailed},
    {QUNO_BURN_HELD_AFTER_RESTART, "QUNO_BURN_HELD_AFTER_RESTART",
     "held by another program after its restart; the information block was not written",
     "the instrument runs the new firmware, but its information block does not carry the new "
     "version; close the program that holds its port",
     ExitCode::BurnFailed},
    // A burn on an open instrument answers with a QUNOStatus: one lost (unplugged) before or
    // during the burn is told apart from the outcomes; one lost during it may wait in its boot
    // loader once it is back.
    {QUNO_STATUS_NO_DEVICE, "QUNO_STATUS_NO_DEVICE", "the instrument was lost (unplugged)",
     "plug it in again; if the burn had begun, burn again", ExitCode::ExchangeFailed},
};

// A load that fails once the file is being read (memory, opening, reading, the record) has
// let go of the image held before; the checks before it (arguments, a running burn, the
// file's attributes and size) leave it held.
constexpr LoadCodeText kLoadCodes[] = {
    {QUNO_LOAD_OPEN_FAILED, "QUNO_LOAD_OPEN_FAILED", "the image could not be opened for reading",
     ExitCode::FileError, true},
    {QUNO_LOAD_NO_ATTRIBUTES, "QUNO_LOAD_NO_ATTRIBUTES", "the image file could not be looked at",
     ExitCode::FileError, false},
    {QUNO_LOAD_SIZE_OUT_OF_BOUNDS, "QUNO_LOAD_SIZE_OUT_OF_BOUNDS",
     "the image is too small to hold its identity record, or too large for the instrument's "
     "firmware",
     ExitCode::ImageRejected, false},
    {QUNO_LOAD_NO_MEMORY, "QUNO_LOAD_NO_MEMORY", "not enough memory to load the image",
     ExitCode::ImageRejected, true},
    {QUNO_LOAD_SHORT_READ, "QUNO_LOAD_SHORT_READ", "the image could not be read in full",
     ExitCode::FileError, true},
    {QUNO_LOAD_IDENTITY_MISMATCH, "QUNO_LOAD_IDENTITY_MISMATCH",
     "not a firmware image for this instrument (its identity record does not match)",
     ExitCode::ImageRejected, true},
    {QUNO_LOAD_NULL_ARGUMENT, "QUNO_LOAD_NULL_ARGUMENT", "the image was not given",
     ExitCode::ImageRejected, false},
    {QUNO_LOAD_BURN_RUNNING, "QUNO_LOAD_BURN_RUNNING",
     "a firmware burn is running; try again when it is over", ExitCode::BurnFailed, false},
};

// The rows made up for codes the header does not name carry no header name.
bool named(const char* name) { return std::string(name).rfind("QUNO_", 0) == 0; }

}  // namespace

BurnOutcomeText burnOutcomeText(int32_t code) {
    for (const BurnOutcomeText& row : kBurnOutcomes)
        if (row.code == code) return row;
    return {code, "unknown burn outcome", "the burn failed", kBeforeRestart, ExitCode::BurnFailed};
}

LoadCodeText loadCodeText(int32_t code) {
    for (const LoadCodeText& row : kLoadCodes)
        if (row.code == code) return row;
    return {code, "unknown load result", "the image was refused", ExitCode::ImageRejected, false};
}

bool burnStoppedBeforeRestart(int32_t code) {
    return std::string(burnOutcomeText(code).state) == kBeforeRestart;
}

std::string burnOutcomeMessage(int32_t code) {
    const BurnOutcomeText row = burnOutcomeText(code);
    if (named(row.name)) return row.message;
    return std::string(row.message) + " (code " + std::to_string(code) + ")";
}

std::string loadCodeMessage(int32_t code) {
    const LoadCodeText row = loadCodeText(code);
    if (named(row.name)) return row.message;
    return std::string(row.message) + " (code " + std::to_string(code) + ")";
}

std::string burnStageName(int32_t stage) {
    switch (stage) {
        case QUNO_STAGE_PREPARING: return "preparing";
        case QUNO_STAGE_WRITING: return "writing";
        case QUNO_STAGE_VERIFYING: return "verifying";
        case QUNO_STAGE_VERIFIED: return "verified";
        case QUNO_STAGE_RESTARTED: return "restarted";
        case QUNO_STAGE_OUTCOME: return "outcome";
        default: return "stage " + std::to_string(stage);
    }
}

}  // namespace quno::tool
