/*
 * Recognises a firmware image by its size, marker and signature, in that order, and only then
 * reads its two version bytes.
 */
#include "image_record.h"

#include <algorithm>
#include <cstring>

#include "quno_sdk.h"

namespace quno::tool {

std::optional<ImageVersion> imageRecordVersion(const std::vector<uint8_t>& bytes) {
    static constexpr uint8_t kMarker[QUNO_IMAGE_MARKER_SIZE] = QUNO_IMAGE_MARKER_BYTES;
    // Must come first: the reads below use fixed offsets and do no bounds checks of their own.
    if (bytes.size() < QUNO_IMAGE_MIN_SIZE) return std::nullopt;
    const uint8_t* record = bytes.data() + QUNO_IMAGE_IDENTITY_OFFSET;
    if (!std::equal(std::begin(kMarker), std::end(kMarker), record)) return std::nullopt;
    if (std::memcmp(bytes.data() + QUNO_IMAGE_SIGNATURE_OFFSET, QUNO_INFO_SIGNATURE,
                    QUNO_INFO_SIGNATURE_SIZE) != 0)
        return std::nullopt;
    return ImageVersion{bytes[QUNO_IMAGE_VERSION1_OFFSET], bytes[QUNO_IMAGE_VERSION2_OFFSET]};
}

}  // namespace quno::tool
