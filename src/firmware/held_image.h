// The held image: what QUNOLoadBinFile loaded last and the next QUNOBurnBinFile sends.
#pragma once

#include "core/guarded.h"
#include "firmware/firmware_image.h"

namespace quno {

// Replaced only by a load while no burn runs; a burn works on its own copy, which shares the
// buffer, so a later load never changes the image under it.
inline Guarded<FirmwareImage>& heldImage() {
    static Guarded<FirmwareImage> image;
    return image;
}

}  // namespace quno
