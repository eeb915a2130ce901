// What a burn of an image does on an instrument, from the public header's firmware
// constants: how many blocks, which procedure, what lands in flash region 3.
#pragma once

#include <cstdint>

namespace quno::tool {

struct BurnPlan {
    uint32_t blocks = 0;        // 32-byte blocks sent
    bool largeImage = false;    // the upper part goes through the serial flash
    uint32_t lowerBlocks = 0;   // blocks the boot loader programs
    uint32_t upperBytes = 0;    // bytes written into flash region 3 (large images)
    uint32_t unburnedTail = 0;  // bytes at the file's end that no block covers (old boot loader)
    bool upperFits = true;      // the upper part fits flash region 3
};

// The plan for an image of `size` bytes on an instrument whose version byte 14 is `firmware1`.
BurnPlan planBurn(uint32_t size, uint8_t firmware1);

// "large-image" or "boot-loader".
const char* procedureName(const BurnPlan& plan);

// Flash region 3: where the upper part of a large image goes, and how much it holds.
uint32_t upperPartAddress();
uint32_t upperPartRoom();

}  // namespace quno::tool
