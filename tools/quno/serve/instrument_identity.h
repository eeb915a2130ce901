// The driven instrument's firmware version, asked for with the tools' shared identify
// (tools/common/identity_query.h).
#pragma once

#include <cstdint>
#include <optional>

#include "connection_watch.h"

namespace quno::serve {

struct FirmwareVersion {
    int major = 0;  // information-block byte 14
    int minor = 0;  // byte 15
};

// Sends identify to the driven instrument and reads its 64-byte answer; nothing when it does
// not arrive in full or lacks the instrument's signature.
std::optional<FirmwareVersion> askFirmwareVersion(const ConnectionWatch& watch);

}  // namespace quno::serve
