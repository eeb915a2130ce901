// The block protocol over the instrument's two memory spaces: spans are cut into 32-byte
// pieces (reads, writes) or erase units, one BlockFrame and one 64-byte BlockReply each.
// They take no lock; progress goes to LibraryState::progressCallback.
#pragma once

#include <cstdint>

#include "link/frames.h"

namespace quno {

// Reads `count` bytes from `address` on into `destination`. 1 on success, 0 on failure.
int readBlocks(uint32_t address, uint8_t* destination, uint32_t count, frames::MemorySpaceTag tag);

// Writes `count` bytes of `source` from `address` on (no erase). 1 on success, 0 on failure.
int writeBlocks(uint32_t address, const uint8_t* source, uint32_t count,
                frames::MemorySpaceTag tag);

// Erases at least `count` bytes from `address` on, in whole 4 KiB or 32 KiB units.
// 1 on success, 0 on failure.
int eraseBlocks(uint32_t address, uint32_t count, frames::MemorySpaceTag tag);

}  // namespace quno
