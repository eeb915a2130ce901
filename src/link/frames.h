// The wire layout of every frame the library sends and every answer it decodes, in one place.
// Everything else builds and reads frames only through these functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/device_info_block.h"

namespace quno::frames {

// The instrument answers most requests within 100 ms (link/frame_kinds.h says which).
constexpr uint32_t kPromptAnswerMs = 100;

// ---- Identify ----------------------------------------------------------------------------

constexpr std::size_t kIdentifyRequestSize = 5;
using IdentifyRequest = std::array<uint8_t, kIdentifyRequestSize>;

// 12 55 AA 00 00: asks the instrument for its DeviceInfoBlock.
constexpr IdentifyRequest kIdentifyRequest = {0x12, 0x55, 0xAA, 0x00, 0x00};
constexpr IdentifyRequest identifyRequest() { return kIdentifyRequest; }

// "ZKQ" at bytes 5-7 of the DeviceInfoBlock: the instrument is recognised by these alone.
constexpr std::array<uint8_t, 3> kInstrumentSignature = {0x5A, 0x4B, 0x51};
// The instrument answers identify with its whole DeviceInfoBlock.
constexpr std::size_t kInfoBlockSize = DeviceInfoBlock::kSize;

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
constexpr BootCommand kStartProgrammingCode{'F', 'W', 'P', 'S'};
constexpr BootCommand kRestartCode{'F', 'W', 'P', 'U'};
// The first four bytes of a ProgramFrame (below).
constexpr BootCommand kProgramWriteCode{'F', 'W', 'P', 'W'};
constexpr BootCommand kProgramReadCode{'F', 'W', 'P', 'R'};
constexpr BootCommand startProgrammingCommand() { return kStartProgrammingCode; }
constexpr BootCommand restartCommand() { return kRestartCode; }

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
constexpr std::size_t kProgramOffsetOffset = 6;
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

// The information block written back after a burn: the restarted instrument's own block with
// byte 3 set to 0xFF and bytes 14 and 15 set to the new image's version bytes; every other
// byte as the instrument sent it. The instrument answers it with 64 bytes.
DeviceInfoBlock infoBlockWriteBack(const DeviceInfoBlock& identified, uint8_t version1,
                                   uint8_t version2);

// ---- Settings, raw commands, readout, block protocol, LCM -----------------------------------

// SettingsFrame: 00 v1 v2 v3 v4 v5 v6 00, each value cut to its low 8 bits. No answer.
constexpr std::size_t kSettingsFrameSize = 8;
using SettingsFrame = std::array<uint8_t, kSettingsFrameSize>;
// The values 5 and 6 that the four-value setting update sends.
constexpr int32_t kPlainSettingValue5 = 0x00;
constexpr int32_t kPlainSettingValue6 = 0x01;
SettingsFrame settingsFrame(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                            int32_t value5, int32_t value6);

// The readout request is the single byte 0x14; the MeasurementReply repeats it at byte 0.
constexpr uint8_t kReadoutRequest = 0x14;
constexpr std::size_t kMeasurementReplyMaxSize = 64;  // what the readout asks for
constexpr std::size_t kMeasurementReplyMinSize = 27;  // up to the raw value at bytes 25-26
using MeasurementReplyBuffer = std::array<uint8_t, kMeasurementReplyMaxSize>;

struct Measurement {
    std::array<uint8_t, 5> status;  // reply bytes 1-5; status[0] is the mode byte
    uint16_t raw;                   // reply bytes 25 (high) and 26 (low)
    double value;                   // raw / 100 for mode 3 or 4, raw / 1000 otherwise
};

// Decodes the first `received` bytes of `reply`. Empty when fewer than 27 bytes arrived
// (a count above 64 counts as 64) or byte 0 is not the request code.
std::optional<Measurement> decodeMeasurementReply(const MeasurementReplyBuffer& reply,
                                                  int32_t received);

// BlockFrame: 12 tag op n-1|unit address(24 bits, big-endian) [data]. BlockReply: 64 bytes,
// which starts with the frame's 8-byte header; a read's data follows it.
constexpr uint8_t kBlockFrameCode = 0x12;
constexpr std::size_t kBlockTagOffset = 1;
constexpr std::size_t kBlockOperationOffset = 3;
constexpr std::size_t kBlockLengthOffset = 4;  // n - 1, or the erase unit code
constexpr std::size_t kBlockAddressOffset = 5;
constexpr uint8_t kBlockRead = 'R';
constexpr uint8_t kBlockWrite = 'W';
constexpr uint8_t kBlockErase = 'E';
constexpr std::size_t kBlockHeaderSize = 8;
constexpr std::size_t kBlockPieceMax = 32;  // data bytes per read or write frame
constexpr std::size_t kBlockFrameMaxSize = kBlockHeaderSize + kBlockPieceMax;
constexpr std::size_t kBlockReplySize = 64;
constexpr std::size_t kBlockReplyDataOffset = 8;
constexpr uint32_t kAddressSpaceSize = 0x1000000;  // 24-bit addresses

// The erase units: the serial NOR instruction codes for a 4 KiB sector and a 32 KiB block,
// and how long the instrument takes to erase one and answer.
struct EraseUnit {
    uint32_t bytes;
    uint8_t code;
    uint32_t answerMs;
};
constexpr EraseUnit kEraseUnit4K{0x1000, 0x20, 400};
constexpr EraseUnit kEraseUnit32K{0x8000, 0x52, 2000};

struct BlockFrame {
    std::array<uint8_t, kBlockFrameMaxSize> bytes{};
    std::size_t size = 0;  // 8 for read and erase, 9..40 for write
    const uint8_t* data() const { return bytes.data(); }
};
using BlockReply = std::array<uint8_t, kBlockReplySize>;

// `count` is the piece's data length, held to 1..32. Only the low 24 bits of `address` go out.
BlockFrame blockReadFrame(MemorySpaceTag tag, uint32_t address, std::size_t count);
// Takes min(count, 32) bytes (at least 1) from `data`.
BlockFrame blockWriteFrame(MemorySpaceTag tag, uint32_t address, const uint8_t* data,
                           std::size_t count);
BlockFrame blockEraseFrame(MemorySpaceTag tag, uint32_t address, EraseUnit unit);

// Copies the data of a read piece, reply bytes 8 to 8 + count - 1 (count held to 0..32).
void copyBlockReplyData(const BlockReply& reply, uint8_t* destination, std::size_t count);

// LcmFrame: 'M', 01 to start or 00 to stop, 24 zero bytes. LcmReply: 26 bytes, of which a
// stop's bytes 2-25 are the LcmCalibrationData.
constexpr uint8_t kLcmCode = 'M';
constexpr uint8_t kLcmStart = 0x01;
constexpr uint8_t kLcmStop = 0x00;
constexpr std::size_t kLcmDataOffset = 2;
constexpr std::size_t kLcmFrameSize = 26;
constexpr std::size_t kLcmReplySize = 26;
constexpr std::size_t kLcmCalibrationDataSize = 24;
using LcmFrame = std::array<uint8_t, kLcmFrameSize>;
using LcmReply = std::array<uint8_t, kLcmReplySize>;
using LcmCalibrationData = std::array<uint8_t, kLcmCalibrationDataSize>;

LcmFrame lcmFrame(bool start);
LcmCalibrationData lcmCalibrationData(const LcmReply& reply);

}  // namespace quno::frames
