/*
 * Turns requests into the bytes the instrument receives and picks the useful fields out of its
 * answers. It touches no port and keeps no state, so a frame depends on its arguments alone.
 * programFrame and blockHeader fill the leading bytes that related frames share, and the public
 * builders add data where there is any, so a change in either helper reaches every frame built on
 * it. decodeMeasurementReply is given the received count and checks it; copyBlockReplyData and
 * lcmCalibrationData are not, so their callers must have a whole reply first.
 */
#include "link/frames.h"

#include <algorithm>
#include <cstring>

namespace quno::frames {

// An all-zero block fails, because none of the three signature bytes is zero.
bool hasInstrumentSignature(const DeviceInfoBlock& block) {
    const auto* signature = block.bytes.data() + DeviceInfoBlock::kSignatureOffset;
    return std::equal(kInstrumentSignature.begin(), kInstrumentSignature.end(), signature);
}

// ---- Boot loader --------------------------------------------------------------------------

namespace {

ProgramFrame programFrame(const BootCommand& command, uint32_t blockIndex) {
    // Zeroed first because a read-back frame goes out with nothing further written to bytes 8-39.
    ProgramFrame frame{};
    std::copy(command.begin(), command.end(), frame.begin());
    frame[4] = 0x00;  // 0xA000, least significant byte first
    frame[5] = 0xA0;
    const uint16_t offset = programFrameOffset(blockIndex);
    // Block 3 starts at 96, so these two bytes become 00 60.
    frame[kProgramOffsetOffset] = static_cast<uint8_t>(offset >> 8);
    frame[kProgramOffsetOffset + 1] = static_cast<uint8_t>(offset & 0xFF);
    return frame;
}

}  // namespace

uint16_t programFrameOffset(uint32_t blockIndex) {
    // Block 2049 starts at 65568 (0x10020) and yields 0x0020, the same as block 1, so the offset
    // alone does not identify a block in an image over 64 KiB.
    return static_cast<uint16_t>((blockIndex * kProgramBlockSize) & 0xFFFFu);
}

ProgramFrame programWriteFrame(uint32_t blockIndex, const uint8_t* block) {
    ProgramFrame frame = programFrame(kProgramWriteCode, blockIndex);
    std::copy(block, block + kProgramBlockSize, frame.begin() + kProgramDataOffset);
    return frame;
}

ProgramFrame programReadFrame(uint32_t blockIndex) {
    return programFrame(kProgramReadCode, blockIndex);
}

bool programReplyMatches(const ProgramFrame& reply, const uint8_t* block) {
    return std::equal(block, block + kProgramBlockSize, reply.begin() + kProgramDataOffset);
}

DeviceInfoBlock infoBlockWriteBack(const DeviceInfoBlock& identified, uint8_t version1,
                                   uint8_t version2) {
    // Changes a copy, so the caller's block keeps its own mark and version bytes.
    DeviceInfoBlock block = identified;
    block.bytes[DeviceInfoBlock::kWriteBackMarkOffset] = 0xFF;
    block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = version1;
    block.bytes[DeviceInfoBlock::kFirmwareVersion2Offset] = version2;
    return block;
}

// ---- Settings, raw commands, readout, block protocol, LCM -----------------------------------

namespace {

// Cuts without a range check: 300 (0x12C) becomes 0x2C and -1 becomes 0xFF.
constexpr uint8_t lowByte(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

constexpr std::size_t kBlockFrameStart = 0;

BlockFrame blockHeader(MemorySpaceTag tag, uint8_t operation, uint8_t lengthOrUnit,
                       uint32_t address) {
    BlockFrame frame;
    frame.bytes[kBlockFrameStart] = kBlockFrameCode;
    frame.bytes[kBlockTagOffset] = tag.first;
    frame.bytes[kBlockTagOffset + 1] = tag.second;
    frame.bytes[kBlockOperationOffset] = operation;
    frame.bytes[kBlockLengthOffset] = lengthOrUnit;
    // Address 0x012345 goes out as 01 23 45.
    frame.bytes[kBlockAddressOffset] = static_cast<uint8_t>(address >> 16);
    frame.bytes[kBlockAddressOffset + 1] = static_cast<uint8_t>(address >> 8);
    frame.bytes[kBlockAddressOffset + 2] = static_cast<uint8_t>(address);
    frame.size = kBlockHeaderSize;
    return frame;
}

std::size_t pieceLength(std::size_t count) {
    // The lower bound keeps the n - 1 of the length byte from wrapping: a count of 0 is sent as
    // 0x00, meaning one byte, and a count of 40 as 0x1F, meaning 32.
    return std::clamp<std::size_t>(count, 1, kBlockPieceMax);
}

constexpr std::size_t kMeasurementModeOffset = 1;
constexpr std::size_t kMeasurementRawOffset = 25;
constexpr uint8_t kCentiModes[] = {3, 4};  // modes whose raw value counts hundredths

}  // namespace

SettingsFrame settingsFrame(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                            int32_t value5, int32_t value6) {
    return {0x00,
            lowByte(value1),
            lowByte(value2),
            lowByte(value3),
            lowByte(value4),
            lowByte(value5),
            lowByte(value6),
            0x00};
}

std::optional<Measurement> decodeMeasurementReply(const MeasurementReplyBuffer& reply,
                                                  int32_t received) {
    // Compared as signed numbers, so a negative count is rejected too instead of turning into a
    // huge unsigned one.
    if (received < static_cast<int32_t>(kMeasurementReplyMinSize)) return std::nullopt;
    if (reply[0] != kReadoutRequest) return std::nullopt;
    Measurement measurement{};
    std::copy_n(reply.begin() + kMeasurementModeOffset, measurement.status.size(),
                measurement.status.begin());
    measurement.raw =
        static_cast<uint16_t>(reply[kMeasurementRawOffset] << 8 | reply[kMeasurementRawOffset + 1]);
    const uint8_t mode = reply[kMeasurementModeOffset];
    const bool centi =
        std::find(std::begin(kCentiModes), std::end(kCentiModes), mode) != std::end(kCentiModes);
    // Bytes 04 D2 give raw 1234, which is 12.34 in mode 3 or 4 and 1.234 in any other mode.
    measurement.value = measurement.raw / (centi ? 100.0 : 1000.0);
    return measurement;
}

BlockFrame blockReadFrame(MemorySpaceTag tag, uint32_t address, std::size_t count) {
    return blockHeader(tag, kBlockRead, static_cast<uint8_t>(pieceLength(count) - 1), address);
}

BlockFrame blockWriteFrame(MemorySpaceTag tag, uint32_t address, const uint8_t* data,
                           std::size_t count) {
    const std::size_t n = pieceLength(count);
    BlockFrame frame = blockHeader(tag, kBlockWrite, static_cast<uint8_t>(n - 1), address);
    // n is at least 1, so data must point to a readable byte even when count is 0.
    std::memcpy(frame.bytes.data() + kBlockHeaderSize, data, n);
    // Replaces the header-only size of 8 that blockHeader set; without this the data would not
    // count as part of the frame.
    frame.size = kBlockHeaderSize + n;
    return frame;
}

BlockFrame blockEraseFrame(MemorySpaceTag tag, uint32_t address, EraseUnit unit) {
    return blockHeader(tag, kBlockErase, unit.code, address);
}

void copyBlockReplyData(const BlockReply& reply, uint8_t* destination, std::size_t count) {
    // Unlike pieceLength, zero stays zero here, and destination is then not touched.
    if (count == 0) return;
    std::memcpy(destination, reply.data() + kBlockReplyDataOffset, std::min(count, kBlockPieceMax));
}

LcmFrame lcmFrame(bool start) {
    LcmFrame frame{};
    frame[0] = kLcmCode;
    frame[1] = start ? kLcmStart : kLcmStop;
    return frame;
}

LcmCalibrationData lcmCalibrationData(const LcmReply& reply) {
    LcmCalibrationData data{};
    std::copy_n(reply.begin() + kLcmDataOffset, data.size(), data.begin());
    return data;
}

}  // namespace quno::frames
