// The block protocol over the instrument's two memory spaces: spans are cut into 32-byte
// pieces (reads, writes) or erase units, one BlockFrame and one 64-byte BlockReply each.
// They take no lock; progress goes to the sink each call is given.
#pragma once

#include <cstdint>

#include "core/instrument.h"
#include "link/frames.h"
#include "memory/progress.h"

namespace quno {

// Every operation refuses, before any exchange, a span that runs past the 24-bit address
// space (only the low 24 bits of an address travel, so it would wrap round to address 0), and
// a null buffer with a non-zero count. A count of 0 sends nothing and succeeds, port or not.
// Each piece is one round trip; the first failure (no port, a short write, a reply not 64
// bytes long) ends the operation with no further frame and no further report.

// Reads `count` bytes from `address` on into `destination`. True on success.
bool readBlocks(Instrument& instrument, uint32_t address, uint8_t* destination, uint32_t count,
                frames::MemorySpaceTag tag, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);

// Writes `count` bytes of `source` from `address` on (no erase). True on success.
// The instrument has 2000 ms to answer each piece; the normal 100 ms come back on every path.
bool writeBlocks(Instrument& instrument, uint32_t address, const uint8_t* source, uint32_t count,
                 frames::MemorySpaceTag tag, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);

// Erases at least `count` bytes from `address` on, in whole 4 KiB or 32 KiB units: 32 KiB
// (2000 ms per answer) when the count rounded up to 4 KiB is a multiple of 32 KiB, else 4 KiB
// (400 ms per answer); the normal 100 ms come back on every path. True on success.
bool eraseBlocks(Instrument& instrument, uint32_t address, uint32_t count,
                 frames::MemorySpaceTag tag, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock);

bool spanFitsAddressSpace(uint64_t address, uint64_t count);

// `count` rounded up to a multiple of `multiple`, without wrapping.
uint64_t roundUp(uint64_t count, uint64_t multiple);

}  // namespace quno
