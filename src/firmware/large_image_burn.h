// The large-image procedure, for instruments whose firmware version byte 14 is 3 or more and
// images of more than 1024 blocks: the first 1024 blocks go to the boot loader in
// ProgramFrames, the rest into the serial flash from 0x18000 on with the block protocol.
// Both parts are read back and compared before the restart.
#pragma once

#include <cstdint>

#include "core/instrument.h"
#include "core/instrument_identity.h"
#include "platform/thread_annotations.h"
#include "firmware/firmware_image.h"
#include "firmware/image_parser.h"
#include "quno_sdk.h"

namespace quno {

// The lower part: image bytes 0..0x7FFF, by the boot loader.
constexpr uint32_t kLowerPartSize = QUNO_LARGE_IMAGE_THRESHOLD;
// Image byte 0x8000 + d goes to flash address 0x18000 + d (the base of flash region 3).
constexpr uint32_t kUpperPartFlashAddress = QUNO_FLASH_REGION3_BASE;

// Byte 14 below 3: the old boot loader takes the whole image. From 3 on, images of more
// than kLowerPartSize bytes have their upper part go through the serial flash.
constexpr bool needsLargeImageProcedure(int32_t blockCount, uint8_t bootLoaderByte) {
    return bootLoaderByte >= kNewBootLoaderVersion &&
           uint64_t{static_cast<uint32_t>(blockCount)} * kImageBlockSize > kLowerPartSize;
}

// Runs the procedure for `image` (more than 1024 blocks) on `target`, the instrument whose
// port is open (see restartAfterBurn). 0 or a QUNOBurnResult; every end is
// reported as (QUNO_STAGE_OUTCOME, code): a failed erase or write of the upper part gives -5, its
// read-back -7 (request not sent whole, or port closed), -8 (answer short) or -9.
int32_t burnLargeImage(Instrument& instrument, const FirmwareImage& image,
                       const InstrumentIdentity& target) QUNO_REQUIRES(instrument.apiLock);

}  // namespace quno
