// An open instrument's information block, asked for through the tools' shared identify
// (tools/common/identity_query.h), as the commands take it.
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

// Sends identify and reads the 64-byte answer. Throws CommandError (ExchangeFailed) when it
// does not arrive in full or lacks the instrument's signature.
Identity askIdentity(QUNOInstrument* instrument);

}  // namespace quno::cli
