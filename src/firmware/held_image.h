// The held image: what QUNOLoadBinFile loaded last and the next QUNOBurnBinFile sends, kept by
// the default instrument (Instrument::heldImage).
#pragma once

#include "core/guarded.h"
#include "core/instrument.h"
#include "firmware/firmware_image.h"

namespace quno {

inline Guarded<FirmwareImage>& heldImage() { return defaultInstrument().heldImage; }

}  // namespace quno
