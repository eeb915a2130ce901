// What an open instrument runs: its information block as it last identified. Every open
// and every reconnection identifies the instrument, and the library keeps the block it
// answered, so nothing is sent to ask again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quno_sdk.h"

namespace quno::tool {

struct IdentifyAnswer {
    // QUNO_STATUS_OK with the block; QUNO_STATUS_NO_DEVICE when the instrument has no port
    // open now (lost, restarting, never connected); QUNO_STATUS_NOT_FOUND when it has not
    // identified in this process.
    QUNOStatus result = QUNO_STATUS_NO_DEVICE;
    std::array<uint8_t, QUNO_INFO_BLOCK_SIZE> infoBlock{};

    bool ok() const { return result == QUNO_STATUS_OK; }
    uint8_t firmware1() const { return infoBlock[QUNO_INFO_FIRMWARE1_OFFSET]; }
    uint8_t firmware2() const { return infoBlock[QUNO_INFO_FIRMWARE2_OFFSET]; }
};

// The information block of `instrument` (null: the default instrument of QUNOInit and
// QUNOConnect) while its port is open. No I/O.
IdentifyAnswer askIdentity(QUNOInstrument* instrument);

// Why an answer is not ok(), in the library's words: "the instrument was lost; ...".
std::string identifyFailure(const IdentifyAnswer& answer);

}  // namespace quno::tool
