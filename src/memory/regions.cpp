/*
 * Turns region numbers into base addresses and builds verified writes from the block protocol's
 * erase, write and read. Both kinds of write check their arguments and allocate their buffers
 * first, then erase, write, read back and compare. A failure in any step ends the write at once,
 * and nothing is rolled back, so flash may be left erased or partly written. Callers hold apiLock
 * throughout.
 */
#include "memory/regions.h"

#include <algorithm>
#include <memory>
#include <new>

#include "memory/block_protocol.h"

namespace quno {

namespace {

constexpr uint32_t kFlashWriteUnit = 4096;
// Makes the read-back end on a whole 32-byte piece; the buffer is sized to the rounded count
// because readBlocks fills all of it.
constexpr uint32_t kReadBackPiece = 32;

// A temporary buffer, released on every path; null when it cannot be had.
std::unique_ptr<uint8_t[]> allocate(uint64_t size) {
    // The bytes are left uninitialised, so a caller must fill them before reading them.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
}

WriteOutcome writeRegion(Instrument& instrument, const RegionTable& table,
                         frames::MemorySpaceTag tag, int32_t region, const uint8_t* data,
                         uint32_t count, const ProgressSink& progress)
    QUNO_REQUIRES(instrument.apiLock) {
    const std::optional<MemoryRegion> row = findRegion(table, region);
    // A count equal to the capacity is accepted. This has to come before the erase, since
    // writeBlocks knows nothing of regions and would run on into the next one.
    if (!row || count > row->capacity) return WriteOutcome::Failed;
    if (count != 0 && data == nullptr) return WriteOutcome::Failed;
    const auto readBack = static_cast<uint32_t>(roundUp(count, kReadBackPiece));
    // Allocated ahead of the erase, so running out of memory leaves the region as it was.
    std::unique_ptr<uint8_t[]> actual = allocate(readBack);
    if (!actual) return WriteOutcome::Failed;

    // The order matters, and || stops at the first failure. Each step reports its own progress
    // from 0: for 24 bytes the totals are the erased size, then 24, then 32. With a count of 0 the
    // region is still erased.
    if (!eraseBlocks(instrument, row->base, row->capacity, tag, progress) ||
        !writeBlocks(instrument, row->base, data, count, tag, progress) ||
        !readBlocks(instrument, row->base, actual.get(), readBack, tag, progress))
        return WriteOutcome::Failed;
    // Only `count` bytes are compared; of 32 read back for 24 written, the last 8 are ignored.
    return std::equal(data, data + count, actual.get()) ? WriteOutcome::Done
                                                        : WriteOutcome::Differs;
}

}  // namespace

std::optional<MemoryRegion> findRegion(const RegionTable& table, int32_t region) {
    // The negative test keeps -1 from turning into a huge index in the cast below.
    if (region < 0 || region >= static_cast<int32_t>(table.size())) return std::nullopt;
    return table[static_cast<std::size_t>(region)];
}

WriteOutcome writeWholeFlash(Instrument& instrument, const uint8_t* data, uint32_t count,
                             const ProgressSink& progress) {
    if (count != 0 && data == nullptr) return WriteOutcome::Failed;
    // In 64 bits: a count near 4 GiB would otherwise round to 0 and "succeed" writing nothing.
    const uint64_t rounded = roundUp(count, kFlashWriteUnit);
    if (!spanFitsAddressSpace(0, rounded)) return WriteOutcome::Failed;
    // The cast loses nothing, as the check above bounds the value to the address space.
    const auto length = static_cast<uint32_t>(rounded);

    std::unique_ptr<uint8_t[]> padded = allocate(length);
    std::unique_ptr<uint8_t[]> actual = allocate(length);
    if (!padded || !actual) return WriteOutcome::Failed;
    // Fill first, then copy over it: for 5000 bytes, 5000 to 8191 stay 0xFF.
    std::fill(padded.get(), padded.get() + length, 0xFF);
    std::copy(data, data + count, padded.get());

    if (!eraseBlocks(instrument, 0, length, frames::kSerialFlash, progress))
        return WriteOutcome::Failed;
    if (!writeBlocks(instrument, 0, padded.get(), length, frames::kSerialFlash, progress))
        return WriteOutcome::Failed;
    if (!readBlocks(instrument, 0, actual.get(), length, frames::kSerialFlash, progress))
        return WriteOutcome::Failed;
    // The fill is compared too, unlike in writeRegion. A count of 0 gives length 0 and ends as
    // Done with nothing erased.
    return std::equal(padded.get(), padded.get() + length, actual.get()) ? WriteOutcome::Done
                                                                         : WriteOutcome::Differs;
}

WriteOutcome writeFlashRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                              uint32_t count, const ProgressSink& progress) {
    return writeRegion(instrument, flashRegions, frames::kSerialFlash, region, data, count,
                       progress);
}

WriteOutcome writeMemMapRegion(Instrument& instrument, int32_t region, const uint8_t* data,
                               uint32_t count, const ProgressSink& progress) {
    return writeRegion(instrument, memMapRegions, frames::kMemoryMap, region, data, count,
                       progress);
}

bool readRegion(Instrument& instrument, const RegionTable& table, frames::MemorySpaceTag tag,
                int32_t region, uint8_t* buffer, uint32_t count, const ProgressSink& progress) {
    const std::optional<MemoryRegion> row = findRegion(table, region);
    if (!row) return false;
    // The count is not held to the region: a read runs on into the next one.
    return readBlocks(instrument, row->base, buffer, count, tag, progress);
}

}  // namespace quno
