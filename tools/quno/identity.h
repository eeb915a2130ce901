// An open instrument's information block, asked for with the identify command through
// the raw-command export (the library keeps its own copy internal).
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

// Sends identify (12 55 AA 00 00) and reads the 64-byte answer. Throws CommandError
// (ExchangeFailed) when it does not arrive in full or lacks the instrument's signature.
Identity askIdentity(QUNOInstrument* instrument);

}  // namespace quno::cli
