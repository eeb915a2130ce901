// The bytes of a frame the library builds, for comparing with what a test expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/frames.h"

namespace quno::frames {

using Bytes = std::vector<uint8_t>;

template <typename Frame>
Bytes bytesOf(const Frame& frame) {
    return Bytes(frame.begin(), frame.end());
}
inline Bytes bytesOf(const BlockFrame& frame) {
    return Bytes(frame.bytes.begin(),
                 frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.size));
}

}  // namespace quno::frames
