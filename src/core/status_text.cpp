// QUNOStatusText and QUNOLoadResultText: every status of the per-instrument calls in words.
#include "core/abi_boundary.h"
#include "quno_sdk.h"

namespace quno {

namespace {

struct StatusText {
    QUNOStatus status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {QUNO_STATUS_OK, "done"},
    {QUNO_STATUS_NO_DEVICE,
     "the instrument was lost; nothing is sent to it until it is closed and opened again, or "
     "its watch has it back"},
    {QUNO_STATUS_BUSY, "the instrument's port is held by another program or another handle"},
    {QUNO_STATUS_ACCESS, "there is no permission to open the instrument's port"},
    {QUNO_STATUS_NOT_FOUND, "no attached instrument matches"},
    {QUNO_STATUS_TIMEOUT, "the instrument did not answer in time"},
    {QUNO_STATUS_IO, "a frame was not sent whole or not answered in full"},
    {QUNO_STATUS_VERIFY, "the data read back differs from what was written"},
    {QUNO_STATUS_REJECTED, "the device did not identify as the instrument"},
    {QUNO_STATUS_INVALID_ARGUMENT, "a null handle or pointer, or a value out of range"},
    {QUNO_STATUS_CANCELLED, "the call was cancelled"},
    // The burn's outcomes, with their numbers; QUNO_BURN_OK is QUNO_STATUS_OK.
    {QUNO_BURN_NO_IMAGE, "no firmware image is loaded"},
    {QUNO_BURN_IDENTIFY_FAILED, "the instrument did not answer identify once opened"},
    {QUNO_BURN_NO_INSTRUMENT, "no instrument was found to burn"},
    {QUNO_BURN_START_FAILED,
     "the instrument's boot loader did not start (no answer to the start of programming)"},
    {QUNO_BURN_WRITE_NOT_SENT,
     "a firmware block could not be sent, or the serial flash did not take the image's upper "
     "part"},
    {QUNO_BURN_WRITE_NOT_ANSWERED, "the boot loader did not acknowledge a firmware block"},
    {QUNO_BURN_READ_BACK_NOT_SENT, "a read-back request could not be sent"},
    {QUNO_BURN_READ_BACK_NOT_ANSWERED, "the boot loader did not answer a read-back request"},
    {QUNO_BURN_MISMATCH, "verification failed: the firmware read back differs from the image"},
    {QUNO_BURN_RESTART_NOT_SENT, "the restart command could not be sent"},
    {QUNO_BURN_NOT_BACK, "the instrument did not come back after its restart"},
    {QUNO_BURN_INFO_NOT_SENT, "the information block could not be written back"},
    {QUNO_BURN_INFO_NOT_ANSWERED, "the instrument did not answer the information-block write-back"},
    {QUNO_BURN_HELD_AFTER_RESTART,
     "held by another program after its restart; the information block was not written"},
};

constexpr StatusText kLoadTexts[] = {
    {QUNO_LOAD_OPEN_FAILED, "the image could not be opened for reading"},
    {QUNO_LOAD_NO_ATTRIBUTES, "the image file could not be looked at (no such file)"},
    {QUNO_LOAD_SIZE_OUT_OF_BOUNDS,
     "the image is too small to hold its identity record, or too large for the instrument's "
     "firmware"},
    {QUNO_LOAD_NO_MEMORY, "not enough memory to load the image"},
    {QUNO_LOAD_SHORT_READ, "the image could not be read in full"},
    {QUNO_LOAD_IDENTITY_MISMATCH,
     "not a firmware image for this instrument (its identity record does not match)"},
    {QUNO_LOAD_NULL_ARGUMENT, "the image was not given"},
    {QUNO_LOAD_BURN_RUNNING, "a firmware burn is running"},
};

const char* statusText(QUNOStatus status) {
    for (const StatusText& row : kStatusTexts)
        if (row.status == status) return row.text;
    return "unknown status";
}

// What QUNOInstrumentLoadBinFile returns as well: QUNO_STATUS_OK, or a status of its own range.
const char* loadResultText(int32_t result) {
    if (result >= QUNO_STATUS_OK) return "the image was loaded";
    for (const StatusText& row : kLoadTexts)
        if (row.status == result) return row.text;
    if (result <= QUNO_STATUS_NO_DEVICE) return statusText(result);
    return "unknown load result";
}

}  // namespace

}  // namespace quno

extern "C" QUNO_API const char* QUNO_CALL QUNOStatusText(QUNOStatus status) {
    return quno::guardedCall<const char*>("unknown status",
                                          [&] { return quno::statusText(status); });
}

extern "C" QUNO_API const char* QUNO_CALL QUNOLoadResultText(int32_t result) {
    return quno::guardedCall<const char*>("unknown load result",
                                          [&] { return quno::loadResultText(result); });
}
