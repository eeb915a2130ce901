// What the simulated instrument holds: its identity and the data its frames work on.
#pragma once

#include <array>
#include <chrono>
#include <optional>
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

struct InstrumentState {
    InfoBlock infoBlock = makeInfoBlock();
    Mode mode = Mode::Normal;

    // The answer to a raw command (bytes that no other frame kind claims); empty: none.
    std::vector<uint8_t> rawReply;

    RestartRequest restart;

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
