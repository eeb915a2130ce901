// The instrument's 64-byte answer to identify, kept in the library state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quno_sdk.h"

namespace quno {

struct DeviceInfoBlock {
    static constexpr std::size_t kSize = QUNO_INFO_BLOCK_SIZE;
    static constexpr std::size_t kWriteBackMarkOffset = 3;
    static constexpr std::size_t kSignatureOffset = QUNO_INFO_SIGNATURE_OFFSET;
    static constexpr std::size_t kFirmwareVersion1Offset = QUNO_INFO_FIRMWARE1_OFFSET;
    static constexpr std::size_t kFirmwareVersion2Offset = QUNO_INFO_FIRMWARE2_OFFSET;

    std::array<uint8_t, kSize> bytes{};
};

}  // namespace quno
