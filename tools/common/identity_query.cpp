#include "identity_query.h"

#include <cstring>

namespace quno::tool {

namespace {

// The default instrument's raw-command export answers 0, 1 (no port) or 2 (short); the call
// that takes an instrument answers a QUNOStatus.
QUNOStatus statusOfResult(int32_t result) {
    if (result == QUNO_RESULT_OK) return QUNO_STATUS_OK;
    return result == QUNO_RESULT_NO_PORT ? QUNO_STATUS_NO_DEVICE : QUNO_STATUS_IO;
}

}  // namespace

IdentifyAnswer askIdentity(QUNOInstrument* instrument) {
    static constexpr uint8_t kRequest[QUNO_IDENTIFY_REQUEST_SIZE] = QUNO_IDENTIFY_REQUEST_BYTES;
    IdentifyAnswer answer;
    answer.length = QUNO_INFO_BLOCK_SIZE;
    uint8_t* block = answer.infoBlock.data();
    answer.result =
        instrument != nullptr
            ? QUNOInstrumentSendCommandEx(instrument, kRequest, sizeof kRequest, block,
                                          &answer.length)
            : statusOfResult(QUNOSendCommandEx(kRequest, sizeof kRequest, block, &answer.length));
    if (answer.result == QUNO_STATUS_NO_DEVICE) answer.length = 0;
    answer.signatureMatches = answer.result == QUNO_STATUS_OK &&
                              std::memcmp(block + QUNO_INFO_SIGNATURE_OFFSET, QUNO_INFO_SIGNATURE,
                                          QUNO_INFO_SIGNATURE_SIZE) == 0;
    return answer;
}

std::string identifyFailure(const IdentifyAnswer& answer) {
    if (answer.result == QUNO_STATUS_NO_DEVICE) return "the instrument was lost";
    if (answer.result != QUNO_STATUS_OK)
        return "the instrument answered identify with " + std::to_string(answer.length) + " of " +
               std::to_string(QUNO_INFO_BLOCK_SIZE) + " bytes";
    if (!answer.signatureMatches) return "the instrument's answer to identify lacks its signature";
    return "";
}

}  // namespace quno::tool
