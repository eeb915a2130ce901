// The firmware image loader: reads an image file, checks the identity record in it and keeps
// it in the library state as the FirmwareImage that a burn sends.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno {

// Where the identity record lies in an image file, and the smallest file that holds it.
constexpr uint32_t kIdentityRecordOffset = 0x7DC0;
constexpr uint32_t kIdentityRecordSize = 32;
constexpr uint32_t kMinimumImageSize = kIdentityRecordOffset + kIdentityRecordSize;  // 0x7DE0
// While the instrument's firmware version byte 14 is below 3 its boot loader takes at most
// this much, and only whole blocks.
constexpr uint32_t kOldBootLoaderMaximumSize = 0x100000;
constexpr uint8_t kNewBootLoaderVersion = 3;

// Loads `fileName` and, on success, makes it the held image and stores its two version
// bytes (0..255) in *version1 and *version2. Returns the file's size, or a QUNOLoadResult.
// The steps run in a fixed order, which decides the code of a file with several faults:
// size from the file's attributes (-2), size bounds by DeviceInfoBlock byte 14 (-3), buffer
// (-4), open (-1), read (-5), identity record (-6). After -2 and -3 the image held before
// stays; after -4, -1, -5 and -6 no image is held (the version bytes stay). -7 and -8 change
// nothing. The caller's integers are written only on success.
int32_t loadFirmwareImage(const char* fileName, int32_t* version1, int32_t* version2);

}  // namespace quno
