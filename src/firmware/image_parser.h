// The firmware image format: which files the boot loader takes and what a burn sends of them.
// Pure functions of bytes: no file, no library state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/firmware_image.h"
#include "quno_sdk.h"

namespace quno {

// Where the identity record lies in an image file, and the smallest file that holds it.
constexpr uint32_t kIdentityRecordOffset = QUNO_IMAGE_IDENTITY_OFFSET;
constexpr uint32_t kIdentityRecordSize = 32;
constexpr uint32_t kMinimumImageSize = kIdentityRecordOffset + kIdentityRecordSize;  // 0x7DE0
static_assert(kMinimumImageSize == QUNO_IMAGE_MIN_SIZE);
// While the instrument's firmware version byte 14 is below 3 its boot loader takes at most
// this much, and only whole blocks.
constexpr uint32_t kOldBootLoaderMaximumSize = QUNO_OLD_BOOT_LOADER_MAX_SIZE;
constexpr uint8_t kNewBootLoaderVersion = QUNO_NEW_BOOT_LOADER_FIRMWARE;
// From byte 14 at 3 on, the image's first 32 KiB go to the boot loader and the rest into
// flash region 3 (0x18000 to the flash's end at 0x200000, 1952 KiB), so an image holds at
// most 32 KiB + 1952 KiB; a larger one would be written past the end of the flash.
constexpr uint32_t kNewBootLoaderMaximumSize = QUNO_IMAGE_MAX_SIZE;  // 0x1F0000
constexpr uint32_t kImageBlockSize = QUNO_IMAGE_BLOCK_SIZE;

// What a file of `fileSize` bytes becomes for an instrument whose version byte 14 is
// `bootLoaderByte`: refused for its size (under the record, over the boot loader's or flash
// region 3's room, or 2 GiB and more), or loaded into `bufferSize` bytes as `blockCount`
// blocks. An old boot loader (byte 14 below 3) takes whole blocks only, so the size mod 32
// tail is loaded but never burned; a new one gets the last part block filled up with 0xFF.
struct ImageShape {
    int32_t code = 0;  // 0, or QUNO_LOAD_SIZE_OUT_OF_BOUNDS
    int32_t blockCount = 0;
    std::size_t bufferSize = 0;
};
ImageShape imageShape(uint64_t fileSize, uint8_t bootLoaderByte);

// The image a burn sends, made from the file's bytes: `bytes` is moved in, filled up with
// 0xFF to the shape's buffer size and checked for its identity record (marker 12 55 AA FF at
// 0x7DC0, "ZKQ" at 0x7DC5). `code` is 0 with `image` set, QUNO_LOAD_SIZE_OUT_OF_BOUNDS or
// QUNO_LOAD_IDENTITY_MISMATCH (then `image` holds nothing).
struct ParsedImage {
    int32_t code = 0;
    FirmwareImage image;
};
ParsedImage parseImage(std::vector<uint8_t> bytes, uint8_t bootLoaderByte);

}  // namespace quno
