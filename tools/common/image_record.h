// The identity record of a firmware image file, read from the file's bytes alone, as the
// public header lays it out; what the loader checks before it takes an image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quno::tool {

struct ImageVersion {
    uint8_t version1 = 0;
    uint8_t version2 = 0;
};

// The version the record carries; nothing when the bytes hold no record of the instrument
// (too short, or the marker or the signature differs).
std::optional<ImageVersion> imageRecordVersion(const std::vector<uint8_t>& bytes);

}  // namespace quno::tool
