#include "link/frames.h"

#include <algorithm>

namespace quno::frames {

bool hasInstrumentSignature(const DeviceInfoBlock& block) {
    const auto* signature = block.bytes.data() + DeviceInfoBlock::kSignatureOffset;
    return std::equal(kInstrumentSignature.begin(), kInstrumentSignature.end(), signature);
}

}  // namespace quno::frames
