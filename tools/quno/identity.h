// An open instrument's information block as it last identified, as the commands take it:
// every open identifies the instrument, and the library keeps the block it answered
// (tools/common/identity_query.h), so nothing is sent.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"
#include "quno_sdk.h"

namespace quno::cli {

struct Identity {
    Bytes infoBlock;        // the 64 bytes as answered
    std::string signature;  // bytes 5-7, "ZKQ" for the instrument
    uint8_t firmware1 = 0;  // byte 14
    uint8_t firmware2 = 0;  // byte 15
};

// Throws CommandError, with the library's status in words, when the instrument has no port
// open now (it was lost) or has not identified.
Identity identityOf(QUNOInstrument* instrument);

}  // namespace quno::cli
