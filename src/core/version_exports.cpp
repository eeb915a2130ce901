/*
 * Packs the dotted version text into one integer, first part in the highest byte.
 */
#include <cstdio>

#include "core/abi_boundary.h"
#include "quno_sdk.h"

namespace {
constexpr const char* kVersionText =
    QUNO_VERSION_TEXT;  // the project version (cmake/version.cmake)
}

extern "C" QUNO_API int32_t QUNO_CALL QUNOGetVersion(void) {
    return quno::guardedCall<int32_t>(0, [] {
        int parts[4] = {0, 0, 0, 0};
        // Parts missing from the text stay 0.
        std::sscanf(kVersionText, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
        uint32_t version = 0;
        for (int part : parts) version = (version << 8) | static_cast<uint32_t>(part);
        return static_cast<int32_t>(version);
    });
}
