/*
 * Sends the identify request, judges the answer and words its failure. askIdentity fills an
 * IdentifyAnswer, which identifyFailure then reads without touching the instrument.
 */
#include "identity_query.h"

#include <cstring>

namespace quno::tool {

IdentifyAnswer askIdentity(QUNOInstrument* instrument) {
    static constexpr uint8_t kRequest[QUNO_IDENTIFY_REQUEST_SIZE] = QUNO_IDENTIFY_REQUEST_BYTES;
    IdentifyAnswer answer;
    // Goes in as the room in the block and comes back as the count of bytes that arrived.
    answer.length = QUNO_INFO_BLOCK_SIZE;
    uint8_t* block = answer.infoBlock.data();
    answer.result = instrument != nullptr
                        ? QUNOInstrumentSendCommandEx(instrument, kRequest, sizeof kRequest, block,
                                                      &answer.length)
                        : QUNOSendCommandEx(kRequest, sizeof kRequest, block, &answer.length);
    // Without a port no bytes arrived, so the length must not keep the 64 set above.
    if (answer.result == QUNO_RESULT_NO_PORT) answer.length = 0;
    // The signature is compared only after a full answer; a short one may end before those bytes.
    answer.signatureMatches = answer.result == QUNO_RESULT_OK &&
                              std::memcmp(block + QUNO_INFO_SIGNATURE_OFFSET, QUNO_INFO_SIGNATURE,
                                          QUNO_INFO_SIGNATURE_SIZE) == 0;
    return answer;
}

std::string identifyFailure(const IdentifyAnswer& answer) {
    if (answer.result == QUNO_RESULT_NO_PORT) return "the instrument was lost";
    if (answer.result != QUNO_RESULT_OK)
        return "the instrument answered identify with " + std::to_string(answer.length) + " of " +
               std::to_string(QUNO_INFO_BLOCK_SIZE) + " bytes";
    if (!answer.signatureMatches) return "the instrument's answer to identify lacks its signature";
    return "";
}

}  // namespace quno::tool
