// The loaded firmware image: its bytes, its count of 32-byte blocks and its version bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quno {

struct FirmwareImage {
    // The image buffer, shared so that a burn keeps the image it started with even if a
    // later load replaces it. Null when no image is held.
    std::shared_ptr<const std::vector<uint8_t>> buffer;
    int32_t blockCount = 0;
    uint8_t version1 = 0;
    uint8_t version2 = 0;
};

}  // namespace quno
