// The numbered regions of the serial flash and the memory map, and the verified writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/instrument.h"
#include "link/frames.h"
#include "memory/progress.h"
#include "quno_sdk.h"

namespace quno {

struct MemoryRegion {
    uint32_t base;
    uint32_t capacity;
};
using RegionTable = std::array<MemoryRegion, 4>;

// "QF": four regions without gaps over the first 2 MiB. Region 2 holds the LCM calibration,
// region 3 the part of a large firmware image beyond its first 32 KiB.
constexpr RegionTable flashRegions = {{
    {QUNO_FLASH_REGION0_BASE, QUNO_FLASH_REGION0_SIZE},
    {QUNO_FLASH_REGION1_BASE, QUNO_FLASH_REGION1_SIZE},
    {QUNO_FLASH_REGION2_BASE, QUNO_FLASH_REGION2_SIZE},
    {QUNO_FLASH_REGION3_BASE, QUNO_FLASH_REGION3_SIZE},
}};
static_assert(flashRegions.size() == QUNO_REGION_COUNT &&
              flashRegions[3].base + flashRegions[3].capacity == QUNO_FLASH_SIZE);

// "LM": with gaps between regions 0 and 1 and between 2 and 3.
constexpr RegionTable memMapRegions = {{
    {QUNO_MEMMAP_REGION0_BASE, QUNO_MEMMAP_REGION0_SIZE},
    {QUNO_MEMMAP_REGION1_BASE, QUNO_MEMMAP_REGION1_SIZE},
    {QUNO_MEMMAP_REGION2_BASE, QUNO_MEMMAP_REGION2_SIZE},
    {QUNO_MEMMAP_REGION3_BASE, QUNO_MEMMAP_REGION3_SIZE},
}};

// Row `region` of `table`; empty unless the number is 0 to 3.
std::optional<MemoryRegion> findRegion(const RegionTable& table, int32_t region);

// How a verified write ended: written and read back equal; refused or cut short (nothing, or
// not all of it, went through); or read back different from what was written.
enum class WriteOutcome { Done, Failed, Differs };

// The plain flash write: the count rounded up to 4 KiB, from address 0, erased, written with
// 0xFF fill and read back; Done when all of it compared equal. Refuses a rounded length past the
// 24-bit address space, and a null `data` with a non-zero count, before any exchange.
WriteOutcome writeWholeFlash(Instrument& instrument, const uint8_t* data, uint32_t count,
                             const ProgressSink& progress) QUNO_REQUIRES(instrument.apiLock);

// The region writes: erase the whole region, write `count` bytes at its base, read back the
// count rounded up to 32 and compare `count` bytes. Done when they compared equal; Failed
// without any exchange for a region number other than 0 to 3, a count above the region's
// capacity, or a null `data` with a count.
WriteOutcome writeFlashRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                              uint32_t count, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);
WriteOutcome writeMemMapRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                               uint32_t count, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);

// Reads `count` bytes from the base of region `region` on (running on into the next regions);
// false without any exchange for a region number other than 0 to 3.
bool readRegion(Instrument& instrument, const RegionTable& table, frames::MemorySpaceTag tag,
                int32_t region, uint8_t* buffer, uint32_t count, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);

}  // namespace quno
