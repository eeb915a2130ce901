// The numbered regions of the serial flash and the memory map, as the public header lists them.
#pragma once

#include <array>
#include <cstdint>

#include "quno_sdk.h"

namespace quno::tool {

struct Region {
    uint32_t base;
    uint32_t size;
};
using Regions = std::array<Region, QUNO_REGION_COUNT>;

constexpr Regions kFlashRegions = {{
    {QUNO_FLASH_REGION0_BASE, QUNO_FLASH_REGION0_SIZE},
    {QUNO_FLASH_REGION1_BASE, QUNO_FLASH_REGION1_SIZE},
    {QUNO_FLASH_REGION2_BASE, QUNO_FLASH_REGION2_SIZE},
    {QUNO_FLASH_REGION3_BASE, QUNO_FLASH_REGION3_SIZE},
}};

constexpr Regions kMemMapRegions = {{
    {QUNO_MEMMAP_REGION0_BASE, QUNO_MEMMAP_REGION0_SIZE},
    {QUNO_MEMMAP_REGION1_BASE, QUNO_MEMMAP_REGION1_SIZE},
    {QUNO_MEMMAP_REGION2_BASE, QUNO_MEMMAP_REGION2_SIZE},
    {QUNO_MEMMAP_REGION3_BASE, QUNO_MEMMAP_REGION3_SIZE},
}};

// The flash's regions cover it without gaps.
static_assert(kFlashRegions[3].base + kFlashRegions[3].size == QUNO_FLASH_SIZE);

}  // namespace quno::tool
