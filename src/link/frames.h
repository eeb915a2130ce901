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

}  // namespace quno::frames
