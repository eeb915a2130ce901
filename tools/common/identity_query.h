// What an instrument says it runs: identify sent through the raw-command export, with the
// request and the information block's layout as the public header declares them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quno_sdk.h"

namespace quno::tool {

struct IdentifyAnswer {
    // The raw command's result as a QUNOStatus (the default instrument's export's 0, 1 or 2
    // told as QUNO_STATUS_OK, QUNO_STATUS_NO_DEVICE or QUNO_STATUS_IO).
    QUNOStatus result = QUNO_STATUS_NO_DEVICE;
    int32_t length = 0;             // answer bytes that arrived
    bool signatureMatches = false;  // "ZKQ" at bytes 5-7
    std::array<uint8_t, QUNO_INFO_BLOCK_SIZE> infoBlock{};

    // The whole block arrived and carries the instrument's signature.
    bool ok() const { return result == QUNO_STATUS_OK && signatureMatches; }
    uint8_t firmware1() const { return infoBlock[QUNO_INFO_FIRMWARE1_OFFSET]; }
    uint8_t firmware2() const { return infoBlock[QUNO_INFO_FIRMWARE2_OFFSET]; }
};

// Sends identify to `instrument` (null: the default instrument of QUNOInit/QUNOConnect) and
// reads the 64-byte information block.
IdentifyAnswer askIdentity(QUNOInstrument* instrument);

// Why an answer is not ok(), in words: "the instrument was lost", "... 12 of 64 bytes", ...
std::string identifyFailure(const IdentifyAnswer& answer);

}  // namespace quno::tool
