/*
 * Translates the numeric results of loading and burning firmware into JSON for the page. Burn
 * outcomes and load failures each have a table, and both go through lookUp, which also answers for
 * codes that no row lists. Stages carry only a name and are mapped by a switch. Nothing here keeps
 * state, so the functions can be called from any thread.
 */
#include "firmware_outcomes.h"

#include "quno_sdk.h"

namespace quno::serve {

namespace {

// One row of a table. The pointers refer to string literals, which live as long as the program, so
// nothing is owned or freed.
struct Named {
    int32_t code;
    const char* name;
    const char* message;
};

// Searched by code, so the order of the rows does not matter, but each code should stand in one
// row: the first match wins.
constexpr Named kBurnOutcomes[] = {
    {QUNO_BURN_OK, "QUNO_BURN_OK",
     "burned and verified; the instrument restarted and took its new version"},
    {QUNO_BURN_NO_IMAGE, "QUNO_BURN_NO_IMAGE", "no firmware image is loaded"},
    {QUNO_BURN_IDENTIFY_FAILED, "QUNO_BURN_IDENTIFY_FAILED",
     "the instrument did not answer identify once opened"},
    {QUNO_BURN_NO_INSTRUMENT, "QUNO_BURN_NO_INSTRUMENT",
     "no instrument was found to burn (5 attempts)"},
    {QUNO_BURN_START_FAILED, "QUNO_BURN_START_FAILED",
     "the boot loader did not start (no answer to the start of programming)"},
    {QUNO_BURN_WRITE_NOT_SENT, "QUNO_BURN_WRITE_NOT_SENT",
     "a firmware block could not be sent, or the serial flash did not take the image's upper part"},
    {QUNO_BURN_WRITE_NOT_ANSWERED, "QUNO_BURN_WRITE_NOT_ANSWERED",
     "the boot loader did not acknowledge a firmware block"},
    {QUNO_BURN_READ_BACK_NOT_SENT, "QUNO_BURN_READ_BACK_NOT_SENT",
     "a read-back request could not be sent"},
    {QUNO_BURN_READ_BACK_NOT_ANSWERED, "QUNO_BURN_READ_BACK_NOT_ANSWERED",
     "the boot loader did not answer a read-back request"},
    {QUNO_BURN_MISMATCH, "QUNO_BURN_MISMATCH",
     "verification failed: the firmware read back differs from the image; no restart was sent"},
    {QUNO_BURN_RESTART_NOT_SENT, "QUNO_BURN_RESTART_NOT_SENT",
     "the restart command could not be sent"},
    {QUNO_BURN_NOT_BACK, "QUNO_BURN_NOT_BACK",
     "the instrument did not come back after its restart"},
    {QUNO_BURN_INFO_NOT_SENT, "QUNO_BURN_INFO_NOT_SENT",
     "the information block could not be written back"},
    {QUNO_BURN_INFO_NOT_ANSWERED, "QUNO_BURN_INFO_NOT_ANSWERED",
     "the instrument did not answer the information-block write-back"},
};

// Kept apart from the burn outcomes because a code is looked up in one table only; the caller's
// choice of function says which kind of result the number is.
constexpr Named kLoadFailures[] = {
    {QUNO_LOAD_OPEN_FAILED, "QUNO_LOAD_OPEN_FAILED", "the image could not be opened for reading"},
    {QUNO_LOAD_NO_ATTRIBUTES, "QUNO_LOAD_NO_ATTRIBUTES", "the image file could not be looked at"},
    {QUNO_LOAD_SIZE_OUT_OF_BOUNDS, "QUNO_LOAD_SIZE_OUT_OF_BOUNDS",
     "the image is too small to hold its identity record, or too large for the instrument's "
     "firmware"},
    {QUNO_LOAD_NO_MEMORY, "QUNO_LOAD_NO_MEMORY", "not enough memory to load the image"},
    {QUNO_LOAD_SHORT_READ, "QUNO_LOAD_SHORT_READ", "the image could not be read in full"},
    {QUNO_LOAD_IDENTITY_MISMATCH, "QUNO_LOAD_IDENTITY_MISMATCH",
     "not a firmware image for this instrument (its identity record does not match)"},
    {QUNO_LOAD_NULL_ARGUMENT, "QUNO_LOAD_NULL_ARGUMENT", "the image was not given"},
    {QUNO_LOAD_BURN_RUNNING, "QUNO_LOAD_BURN_RUNNING", "a firmware burn is running"},
};

// Takes the table by reference to its array, so N is deduced and a new row needs no count changed.
// `unknown` is the name given to a code without a row.
template <std::size_t N>
nlohmann::json lookUp(const Named (&table)[N], int32_t code, const char* unknown) {
    for (const Named& entry : table)
        if (entry.code == code)
            return {{"code", code}, {"name", entry.name}, {"message", entry.message}};
    // An unlisted code is still answered with all three fields, and its number is repeated in the
    // message. If 99 had no row among the burn outcomes, the message would be "unknown burn
    // outcome (code 99)".
    return {{"code", code},
            {"name", unknown},
            {"message", std::string(unknown) + " (code " + std::to_string(code) + ")"}};
}

}  // namespace

nlohmann::json burnOutcome(int32_t code) {
    return lookUp(kBurnOutcomes, code, "unknown burn outcome");
}

// Zero or a success code gets no special treatment: whatever the table lacks is reported as
// unknown, so call this for failures.
nlohmann::json loadFailure(int32_t code) {
    return lookUp(kLoadFailures, code, "unknown load result");
}

std::string stageName(int32_t stage) {
    switch (stage) {
        case QUNO_STAGE_PREPARING: return "preparing";
        case QUNO_STAGE_WRITING: return "writing";
        case QUNO_STAGE_VERIFYING: return "verifying";
        case QUNO_STAGE_VERIFIED: return "verified";
        case QUNO_STAGE_RESTARTED: return "restarting";
        case QUNO_STAGE_OUTCOME: return "outcome";
        // A stage without a case keeps its number in the text, so an unlisted 42 would give "stage
        // 42" rather than an empty name.
        default: return "stage " + std::to_string(stage);
    }
}

}  // namespace quno::serve
