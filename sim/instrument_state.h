// What the simulated instrument holds: its identity and the data its frames work on.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <cstdint>
#include <vector>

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
};

}  // namespace quno::sim
