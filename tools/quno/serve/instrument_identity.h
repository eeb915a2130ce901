// The driven instrument's firmware version, asked for with the identify command through
// the raw-command export.
#pragma once

#include <cstdint>
#include <optional>

#include "connection_watch.h"

namespace quno::serve {

struct FirmwareVersion {
    int major = 0;  // information-block byte 14
    int minor = 0;  // byte 15
};

// Sends identify (12 55 AA 00 00) to the driven instrument and reads its 64-byte answer;
// nothing when it does not arrive in full or lacks the instrument's signature "ZKQ".
std::optional<FirmwareVersion> askFirmwareVersion(const ConnectionWatch& watch);

}  // namespace quno::serve
