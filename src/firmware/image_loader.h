// The firmware image loader: reads an image file, has it parsed (image_parser.h) and keeps it
// in the library state as the FirmwareImage that a burn sends.
#pragma once

#include <cstdint>

#include "core/instrument.h"

#include "firmware/image_parser.h"
#include "quno_sdk.h"

namespace quno {

// Loads `fileName` into `instrument` (its DeviceInfoBlock byte 14 decides the size rules) and,
// on success, makes it the held image and stores its two version
// bytes (0..255) in *version1 and *version2. Returns the file's size, or a QUNOLoadResult.
// The steps run in a fixed order, which decides the code of a file with several faults:
// size from the file's attributes (-2), size bounds by DeviceInfoBlock byte 14 (-3), buffer
// (-4), open (-1), read (-5), identity record (-6). After -2 and -3 the image held before
// stays; after -4, -1, -5 and -6 no image is held (the version bytes stay). -7 and -8 change
// nothing. The caller's integers are written only on success.
// `fileName` is in the ANSI code page on Windows and bytes on Linux.
int32_t loadFirmwareImage(Instrument& instrument, const char* fileName, int32_t* version1,
                          int32_t* version2);

#if defined(_WIN32)
// The same with a UTF-16 name, which may also be a long path.
int32_t loadFirmwareImage(Instrument& instrument, const wchar_t* fileName, int32_t* version1,
                          int32_t* version2);
#endif

}  // namespace quno
