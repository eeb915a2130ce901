// The bytes of a firmware image file for tests: opaque data with a valid identity record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quno::testing {

// `size` bytes of a pattern that differs from block to block, with the marker 12 55 AA FF at
// 0x7DC0, "ZKQ" at 0x7DC5 and the version bytes at 0x7DCE and 0x7DCF (when the file is long
// enough to hold them).
inline std::vector<uint8_t> makeImageBytes(std::size_t size, uint8_t version1 = 4,
                                           uint8_t version2 = 2) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3);
    const uint8_t record[16] = {0x12, 0x55, 0xAA, 0xFF, 0x00, 'Z', 'K',      'Q',
                                0,    0,    0,    0,    0,    0,   version1, version2};
    for (std::size_t i = 0; i < sizeof record && 0x7DC0 + i < size; ++i)
        bytes[0x7DC0 + i] = record[i];
    return bytes;
}

}  // namespace quno::testing
