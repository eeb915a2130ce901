/*
 * Decides whether a file's bytes form an image the boot loader takes, and builds that image. The
 * size rules come first and give the block count and buffer size; the parser applies them again to
 * the bytes it receives, then checks the identity record, fills the tail and hands the buffer over
 * as shared, constant data. It keeps no state between calls.
 */
#include "firmware/image_parser.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "firmware/large_image_burn.h"
#include "link/frames.h"
#include "memory/regions.h"

namespace quno {

namespace {

// The largest image's upper part ends exactly at the end of flash region 3.
constexpr MemoryRegion kUpperRegion = flashRegions[3];
static_assert(kUpperPartFlashAddress == kUpperRegion.base &&
              kNewBootLoaderMaximumSize == kLowerPartSize + kUpperRegion.capacity);

// The record's marker, 0xFFAA5512 little-endian, and where its fields lie.
constexpr uint8_t kMarker[QUNO_IMAGE_MARKER_SIZE] = QUNO_IMAGE_MARKER_BYTES;
constexpr uint32_t kSignatureOffset = kIdentityRecordOffset + 5;
constexpr uint32_t kVersion1Offset = kIdentityRecordOffset + 14;
constexpr uint32_t kVersion2Offset = kIdentityRecordOffset + 15;
static_assert(kSignatureOffset == QUNO_IMAGE_SIGNATURE_OFFSET &&
              kVersion1Offset == QUNO_IMAGE_VERSION1_OFFSET &&
              kVersion2Offset == QUNO_IMAGE_VERSION2_OFFSET);

// Reads at fixed offsets without a length check, so the caller must first have established that
// the image has at least kMinimumImageSize bytes.
bool identityMatches(const std::vector<uint8_t>& image) {
    const uint8_t* record = image.data() + kIdentityRecordOffset;
    if (!std::equal(std::begin(kMarker), std::end(kMarker), record)) return false;
    return std::equal(frames::kInstrumentSignature.begin(), frames::kInstrumentSignature.end(),
                      image.data() + kSignatureOffset);
}

}  // namespace

ImageShape imageShape(uint64_t fileSize, uint8_t bootLoaderByte) {
    ImageShape shape;
    const bool newBootLoader = bootLoaderByte >= kNewBootLoaderVersion;
    // Both bounds lie far below 2 GiB, so a size the result could not carry is refused too.
    const uint32_t maximumSize =
        newBootLoader ? kNewBootLoaderMaximumSize : kOldBootLoaderMaximumSize;
    if (fileSize < kMinimumImageSize || fileSize > maximumSize) {
        shape.code = QUNO_LOAD_SIZE_OUT_OF_BOUNDS;
        return shape;
    }
    // A new boot loader's count rounds up, an old one's down: 32,230 bytes make 1008 blocks in a
    // 32,256-byte buffer, or 1007 blocks with the last 6 bytes left out of the count.
    const uint64_t blocks = newBootLoader ? (fileSize + kImageBlockSize - 1) / kImageBlockSize
                                          : fileSize / kImageBlockSize;
    shape.blockCount = static_cast<int32_t>(blocks);
    shape.bufferSize =
        static_cast<std::size_t>(newBootLoader ? blocks * kImageBlockSize : fileSize);
    return shape;
}

ParsedImage parseImage(std::vector<uint8_t> bytes, uint8_t bootLoaderByte) {
    ParsedImage parsed;
    const ImageShape shape = imageShape(bytes.size(), bootLoaderByte);
    if (shape.code != 0) {
        parsed.code = shape.code;
        return parsed;
    }
    if (!identityMatches(bytes)) {
        parsed.code = QUNO_LOAD_IDENTITY_MISMATCH;
        return parsed;
    }
    // Only a new boot loader's part block grows here; otherwise the size already matches and
    // nothing is added.
    bytes.resize(shape.bufferSize, uint8_t{0xFF});
    parsed.image.blockCount = shape.blockCount;
    // The version bytes must be read before the buffer is moved into the shared pointer below.
    parsed.image.version1 = bytes[kVersion1Offset];
    parsed.image.version2 = bytes[kVersion2Offset];
    parsed.image.buffer = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return parsed;
}

}  // namespace quno
