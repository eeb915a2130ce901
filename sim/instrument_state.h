// What the simulated instrument holds: its identity and the data its frames work on.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sparse_memory.h"

namespace quno::sim {

// The 64-byte block the instrument answers identify with.
using InfoBlock = std::array<uint8_t, 64>;

// A block with the "ZKQ" signature at bytes 5-7, the version bytes at 14 and 15, and opaque
// filler elsewhere (byte 0 is 0xA5, which starts no request frame).
InfoBlock makeInfoBlock(uint8_t version1 = 3, uint8_t version2 = 1);

enum class Mode {
    Normal,       // running its firmware
    Programming,  // its boot loader runs, after "FWPS"
};

// Set by a handler to take the instrument off the bus after the current frame, as a restart
// does; it comes back (comeBackOnBus) after `comeBackAfter`, or never when that is empty.
struct RestartRequest {
    bool requested = false;
    std::optional<std::chrono::milliseconds> comeBackAfter;
};

// ---- Boot loader ----
// What the boot loader holds and how it may be told to misbehave. The firmware memory grows
// as blocks arrive. A frame carries only 16 bits of a block's offset, so the boot loader
// counts a wrap each time the offset falls below the one before within a phase; an image of
// more than 64 KiB is thus kept whole, in the order its blocks arrive.
struct ReadBackFlip {
    uint32_t block = 0;    // which read-back answer, by block index in arrival order
    std::size_t byte = 8;  // which byte of the 40-byte answer is inverted
};

struct BootLoaderState {
    std::vector<uint8_t> firmware;  // as programmed, from offset 0

    // After "FWPU": back on the bus after this delay; never when empty.
    std::optional<std::chrono::milliseconds> comeBackAfter = std::chrono::milliseconds(0);
    // The version bytes the new firmware reports at 14 and 15 of its information block; when
    // empty, the programmed image's own (its bytes 0x7DCE and 0x7DCF).
    std::optional<std::array<uint8_t, 2>> newFirmwareVersion;
    std::optional<ReadBackFlip> flipReadBack;

    // Bookkeeping of the phase in progress.
    uint32_t writeWraps = 0, readWraps = 0, readBacks = 0;
    std::optional<uint16_t> lastWriteOffset, lastReadOffset;
    uint32_t blocksWritten = 0;
    // Information blocks written back since the last restart.
    uint32_t infoWriteBacks = 0;
};

struct InstrumentState {
    InfoBlock infoBlock = makeInfoBlock();
    Mode mode = Mode::Normal;

    // The answer to a raw command (bytes that no other frame kind claims); empty: none.
    std::vector<uint8_t> rawReply;

    RestartRequest restart;

    BootLoaderState bootLoader;

    // ---- Settings, readout, memories, LCM --------------------------------------------------

    // Values 1-6 of the last settings frame.
    std::array<uint8_t, 6> settings{};

    // What the readout answers: 0x14, status bytes 1-5 (status[0] is the mode byte), opaque
    // filler, the raw value at bytes 25-26 (high first), filler up to `replyLength` bytes,
    // which the instrument holds to 27..64.
    struct Readout {
        std::array<uint8_t, 5> status{};
        uint16_t raw = 0;
        std::size_t replyLength = 64;
    } readout;

    // The serial flash ("QF") and the memory map ("LM"): NOR memories over 24-bit addresses.
    SparseMemory flash;
    SparseMemory memoryMap;

    // A fault: reads covering this byte of the space answer it inverted (the memory keeps it).
    struct FlippedReadByte {
        bool memoryMap = false;  // false: the flash
        uint32_t address = 0;
    };
    std::optional<FlippedReadByte> flippedReadByte;

    // The 24 bytes a stop answers with at bytes 2-25, and whether a calibration runs.
    std::array<uint8_t, 24> lcmCalibration = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                              0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
                                              0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
    bool lcmRunning = false;
};

}  // namespace quno::sim
