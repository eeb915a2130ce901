// The wire layout of every frame the library sends and every answer it decodes, in one place.
// The Parts' code builds and reads frames only through these functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/device_info_block.h"

namespace quno::frames {

// ---- Identify ----------------------------------------------------------------------------

constexpr std::size_t kIdentifyRequestSize = 5;
using IdentifyRequest = std::array<uint8_t, kIdentifyRequestSize>;

// 12 55 AA 00 00: asks the instrument for its DeviceInfoBlock.
constexpr IdentifyRequest identifyRequest() { return {0x12, 0x55, 0xAA, 0x00, 0x00}; }

// "ZKQ" at bytes 5-7 of the DeviceInfoBlock: the instrument is recognised by these alone.
constexpr std::array<uint8_t, 3> kInstrumentSignature = {0x5A, 0x4B, 0x51};

bool hasInstrumentSignature(const DeviceInfoBlock& block);

// Sent to a device that failed identify, before its port is closed. No answer is read.
constexpr uint8_t kRejectionByte = 0x43;

// ---- Block protocol -----------------------------------------------------------------------

// The two-letter tag of a memory space, sent in bytes 1-2 of every BlockFrame.
struct MemorySpaceTag {
    uint8_t first;
    uint8_t second;
};
constexpr MemorySpaceTag kSerialFlash{'Q', 'F'};
constexpr MemorySpaceTag kMemoryMap{'L', 'M'};

// ---- Boot loader --------------------------------------------------------------------------

// The boot loader's two bare commands. "FWPS" starts programming (answered with at least one
// byte); "FWPU" restarts the instrument into its new firmware (not answered).
constexpr std::size_t kBootCommandSize = 4;
using BootCommand = std::array<uint8_t, kBootCommandSize>;
constexpr BootCommand startProgrammingCommand() { return {'F', 'W', 'P', 'S'}; }
constexpr BootCommand restartCommand() { return {'F', 'W', 'P', 'U'}; }

// ProgramFrame: one 32-byte firmware block for the boot loader, written ("FWPW") or read back
// ("FWPR"). The answer to either is 40 bytes; a read-back answer carries the block at the
// same place as the frame does, bytes 8-39.
//
//   0-3   command "FWPW" or "FWPR"
//   4-5   the constant 0xA000, least significant byte first (every other multi-byte field
//         on the link goes most significant first)
//   6-7   the block's byte offset in the image, bits 15-0, most significant first; only 16
//         bits travel, so blocks 2048 apart carry the same offset
//   8-39  the block (write) or 32 zero bytes (read back)
constexpr std::size_t kProgramBlockSize = 32;
constexpr std::size_t kProgramFrameSize = 40;
constexpr std::size_t kProgramDataOffset = 8;
using ProgramFrame = std::array<uint8_t, kProgramFrameSize>;

// The "FWPW" frame for block `blockIndex`, carrying the 32 bytes at `block`.
ProgramFrame programWriteFrame(uint32_t blockIndex, const uint8_t* block);
// The "FWPR" frame for block `blockIndex`.
ProgramFrame programReadFrame(uint32_t blockIndex);
// The block's byte offset as bytes 6-7 carry it: 32 x index, cut to 16 bits.
uint16_t programFrameOffset(uint32_t blockIndex);
// True when bytes 8-39 of a read-back answer equal the 32 bytes at `block`. Bytes 0-7 of the
// answer carry nothing the host checks.
bool programReplyMatches(const ProgramFrame& reply, const uint8_t* block);

// The large-image burn's own read-back request for the serial flash: the 8-byte BlockFrame
// 0x12 "QF" "R" (length - 1) and the 24-bit address, most significant byte first. `length`
// is 1 to 32. Its answer is a 64-byte BlockReply with the data from byte 8 on.
constexpr std::size_t kFlashReadRequestSize = 8;
constexpr std::size_t kReadBackReplySize = 64;
constexpr std::size_t kReadBackDataOffset = 8;
using FlashReadRequest = std::array<uint8_t, kFlashReadRequestSize>;
FlashReadRequest flashReadBackRequest(uint32_t address, uint32_t length);

// The information block written back after a burn: the restarted instrument's own block with
// byte 3 set to 0xFF and bytes 14 and 15 set to the new image's version bytes; every other
// byte as the instrument sent it. The instrument answers it with 64 bytes.
DeviceInfoBlock infoBlockWriteBack(const DeviceInfoBlock& identified, uint8_t version1,
                                   uint8_t version2);

}  // namespace quno::frames
