// The driven instrument's firmware version, from the information block the library keeps of
// its last identify (tools/common/identity_query.h): no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "connection_watch.h"

namespace quno::serve {

struct FirmwareVersion {
    int major = 0;  // information-block byte 14
    int minor = 0;  // byte 15
};

// Nothing while the driven instrument has no port open or has not identified; then `why`,
// when given, is set to the library's words for it.
std::optional<FirmwareVersion> askFirmwareVersion(const ConnectionWatch& watch,
                                                  std::string* why = nullptr);

}  // namespace quno::serve
