// The instrument's 64-byte answer to identify, kept in the library state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quno {

struct DeviceInfoBlock {
    static constexpr std::size_t kSize = 64;
    static constexpr std::size_t kWriteBackMarkOffset = 3;
    static constexpr std::size_t kSignatureOffset = 5;
    static constexpr std::size_t kFirmwareVersion1Offset = 14;
    static constexpr std::size_t kFirmwareVersion2Offset = 15;

    std::array<uint8_t, kSize> bytes{};
};

}  // namespace quno
