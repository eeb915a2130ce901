#include "link/frames.h"

#include <algorithm>

namespace quno::frames {

bool hasInstrumentSignature(const DeviceInfoBlock& block) {
    const auto* signature = block.bytes.data() + DeviceInfoBlock::kSignatureOffset;
    return std::equal(kInstrumentSignature.begin(), kInstrumentSignature.end(), signature);
}

// ---- Boot loader --------------------------------------------------------------------------

namespace {

ProgramFrame programFrame(const char (&command)[5], uint32_t blockIndex) {
    ProgramFrame frame{};
    std::copy(command, command + 4, frame.begin());
    frame[4] = 0x00;  // 0xA000, least significant byte first
    frame[5] = 0xA0;
    const uint16_t offset = programFrameOffset(blockIndex);
    frame[6] = static_cast<uint8_t>(offset >> 8);
    frame[7] = static_cast<uint8_t>(offset & 0xFF);
    return frame;
}

}  // namespace

uint16_t programFrameOffset(uint32_t blockIndex) {
    return static_cast<uint16_t>((blockIndex * kProgramBlockSize) & 0xFFFFu);
}

ProgramFrame programWriteFrame(uint32_t blockIndex, const uint8_t* block) {
    ProgramFrame frame = programFrame("FWPW", blockIndex);
    std::copy(block, block + kProgramBlockSize, frame.begin() + kProgramDataOffset);
    return frame;
}

ProgramFrame programReadFrame(uint32_t blockIndex) { return programFrame("FWPR", blockIndex); }

bool programReplyMatches(const ProgramFrame& reply, const uint8_t* block) {
    return std::equal(block, block + kProgramBlockSize, reply.begin() + kProgramDataOffset);
}

FlashReadRequest flashReadBackRequest(uint32_t address, uint32_t length) {
    return {0x12,
            kSerialFlash.first,
            kSerialFlash.second,
            'R',
            static_cast<uint8_t>(length - 1),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address)};
}

DeviceInfoBlock infoBlockWriteBack(const DeviceInfoBlock& identified, uint8_t version1,
                                   uint8_t version2) {
    DeviceInfoBlock block = identified;
    block.bytes[DeviceInfoBlock::kWriteBackMarkOffset] = 0xFF;
    block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = version1;
    block.bytes[DeviceInfoBlock::kFirmwareVersion2Offset] = version2;
    return block;
}

}  // namespace quno::frames
