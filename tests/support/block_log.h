// The block frames the simulated instrument received, decoded for assertions.
#pragma once

#include <cstdint>
#include <ostream>
#include <tuple>
#include <vector>

#include "sim/instrument.h"

namespace quno::testing {

// The size is that of the whole frame, header included, so comparing it also checks how much data
// came along.
struct LoggedBlock {
    char space;      // 'Q' flash, 'L' memory map
    char operation;  // 'R', 'W', 'E'
    uint8_t lengthOrUnit;
    uint32_t address;
    std::size_t size;

    bool operator==(const LoggedBlock& o) const {
        return std::tie(space, operation, lengthOrUnit, address, size) ==
               std::tie(o.space, o.operation, o.lengthOrUnit, o.address, o.size);
    }
};

inline std::ostream& operator<<(std::ostream& os, const LoggedBlock& b) {
    // The int cast prints the byte as a number, not a character, and std::dec keeps the size out
    // of hex: {'Q', 'R', 64, 0x8000, 8} prints as "QR 64 @0x8000 (8 bytes)".
    return os << b.space << b.operation << " " << int(b.lengthOrUnit) << " @0x" << std::hex
              << b.address << std::dec << " (" << b.size << " bytes)";
}

inline std::vector<LoggedBlock> blockFrames(const sim::Instrument& instrument) {
    std::vector<LoggedBlock> blocks;
    for (const sim::ReceivedFrame& frame : instrument.framesOfKind("block")) {
        // The address is in bytes 5 to 7, high byte first: 00 80 00 gives 0x8000.
        const auto& b = frame.bytes;
        blocks.push_back({static_cast<char>(b[1]), static_cast<char>(b[3]), b[4],
                          uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7], b.size()});
    }
    return blocks;
}

}  // namespace quno::testing
