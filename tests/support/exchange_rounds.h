// The typed exchanges, one call each, against the simulated instrument, and the judgement of
// each call: failed, right (its own answer), or wrong (another request's). `round` makes each
// call's answer its own where the instrument lets it.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "link/identify.h"
#include "memory/block_protocol.h"
#include "memory/lcm_calibration.h"
#include "quno_sdk.h"
#include "sim/instrument.h"
#include "support/default_instrument.h"

namespace quno::rounds {

enum class Outcome {
    Failed,  // the call reported failure
    Right,   // it succeeded with its own answer
    Wrong,   // it succeeded (or judged) with an answer that was not its own
};

inline const char* name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Failed: return "failed";
        case Outcome::Right: return "right";
        case Outcome::Wrong: return "wrong";
    }
    return "?";
}

// Flash bytes that differ from address to address, so a reply for one address is never
// mistaken for another's.
inline uint8_t flashPattern(uint32_t address) {
    return static_cast<uint8_t>(address * 7 + (address >> 8) + 3);
}

constexpr uint32_t kReadBase = 0x000000;
constexpr uint32_t kWriteBase = 0x020000;
constexpr uint32_t kEraseBase = 0x030000;
constexpr uint32_t kImageBlocks = 8;

inline std::shared_ptr<std::vector<uint8_t>> imageBytes() {
    auto bytes = std::make_shared<std::vector<uint8_t>>(kImageBlocks * frames::kProgramBlockSize);
    for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<uint8_t>(i * 13 + 1);
    return bytes;
}

inline FirmwareImage testImage() {
    FirmwareImage image;
    image.buffer = imageBytes();
    image.blockCount = static_cast<int32_t>(kImageBlocks);
    return image;
}

// ---- The exchanges, one call each; `round` makes each call's answer its own -------------

// The instrument's information block is its identity and stays as it is: an identify answer
// is its own when the block held afterwards is the instrument's, whatever came before it.
inline Outcome identifyRound(sim::Instrument& instrument, uint8_t) {
    const sim::InfoBlock expected = instrument.stateCopy().infoBlock;
    if (identifyInstrument() != 1) return Outcome::Failed;
    const DeviceInfoBlock kept = state().deviceInfoBlock.get();
    return std::equal(expected.begin(), expected.end(), kept.bytes.begin()) ? Outcome::Right
                                                                            : Outcome::Wrong;
}

inline Outcome readoutRound(sim::Instrument& instrument, uint8_t round, std::size_t replyLength) {
    const uint16_t raw = static_cast<uint16_t>(1000 + round);
    instrument.withState([&](sim::InstrumentState& s) {
        s.readout.status = {1, round, 0, 0, 0};
        s.readout.raw = raw;
        s.readout.replyLength = replyLength;
    });
    int32_t status[5] = {};
    double value = 0;
    if (QUNOReadValue(&status[0], &status[1], &status[2], &status[3], &status[4], &value) !=
        QUNO_RESULT_OK)
        return Outcome::Failed;
    return status[1] == round && value == raw / 1000.0 ? Outcome::Right : Outcome::Wrong;
}

inline Outcome blockReadRound(sim::Instrument&, uint8_t round) {
    const uint32_t address = kReadBase + 32u * round;
    uint8_t data[32] = {};
    if (readBlocks(address, data, 32, frames::kSerialFlash, {}) != 1) return Outcome::Failed;
    for (uint32_t i = 0; i < 32; ++i)
        if (data[i] != flashPattern(address + i)) return Outcome::Wrong;
    return Outcome::Right;
}

inline Outcome blockWriteRound(sim::Instrument& instrument, uint8_t round) {
    const uint32_t address = kWriteBase + 32u * round;
    std::vector<uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(round * 31 + i);
    if (writeBlocks(address, data.data(), 32, frames::kSerialFlash, {}) != 1)
        return Outcome::Failed;
    return instrument.withState([&](sim::InstrumentState& s) {
        for (uint32_t i = 0; i < 32; ++i)
            if (s.flash.read(address + i) != data[i]) return Outcome::Wrong;
        return Outcome::Right;
    });
}

inline Outcome blockEraseRound(sim::Instrument& instrument, uint8_t round) {
    const uint32_t address = kEraseBase + 4096u * round;
    instrument.withState([&](sim::InstrumentState& s) { s.flash.poke(address + 100, 0x00); });
    if (eraseBlocks(address, 4096, frames::kSerialFlash, {}) != 1) return Outcome::Failed;
    return instrument.withState([&](sim::InstrumentState& s) {
        return s.flash.read(address + 100) == 0xFF ? Outcome::Right : Outcome::Wrong;
    });
}

inline Outcome lcmStartRound(sim::Instrument& instrument, uint8_t) {
    instrument.withState([](sim::InstrumentState& s) { s.lcmRunning = false; });
    Instrument& on = defaultInstrument();
    {
        platform::Hold<platform::Lock> exchanges(on.apiLock);
        if (!startLcmCalibration(on)) return Outcome::Failed;
    }
    return instrument.withState([](sim::InstrumentState& s) { return s.lcmRunning; })
               ? Outcome::Right
               : Outcome::Wrong;
}

inline Outcome lcmStopRound(sim::Instrument& instrument, uint8_t round) {
    const std::array<uint8_t, 24> calibration = instrument.withState([&](sim::InstrumentState& s) {
        s.lcmRunning = true;
        for (std::size_t i = 0; i < s.lcmCalibration.size(); ++i)
            s.lcmCalibration[i] = static_cast<uint8_t>(round + i);
        return s.lcmCalibration;
    });
    Instrument& on = defaultInstrument();
    {
        platform::Hold<platform::Lock> exchanges(on.apiLock);
        if (stopLcmCalibration(on, {}) != WriteOutcome::Done) return Outcome::Failed;
    }
    return instrument.withState([&](sim::InstrumentState& s) {
        for (uint32_t i = 0; i < calibration.size(); ++i)
            if (s.flash.read(0x10000 + i) != calibration[i]) return Outcome::Wrong;
        return Outcome::Right;
    });
}

inline Outcome bootWriteRound(sim::Instrument& instrument, uint8_t round) {
    const FirmwareImage image = testImage();
    if (programBlock(image, round) != QUNO_BURN_OK) return Outcome::Failed;
    return instrument.withState([&](sim::InstrumentState& s) {
        const std::size_t at = std::size_t{round} * frames::kProgramBlockSize;
        const std::vector<uint8_t>& firmware = s.bootLoader.firmware;
        if (firmware.size() < at + frames::kProgramBlockSize) return Outcome::Wrong;
        return std::equal(
                   firmware.begin() + static_cast<std::ptrdiff_t>(at),
                   firmware.begin() + static_cast<std::ptrdiff_t>(at + frames::kProgramBlockSize),
                   image.buffer->begin() + static_cast<std::ptrdiff_t>(at))
                   ? Outcome::Right
                   : Outcome::Wrong;
    });
}

// The boot loader holds the whole image: a read-back that compares unequal compared another
// block's answer.
inline Outcome bootReadBackRound(sim::Instrument&, uint8_t round) {
    const int32_t result = verifyBlock(testImage(), round);
    if (result == QUNO_BURN_OK) return Outcome::Right;
    if (result == QUNO_BURN_MISMATCH) return Outcome::Wrong;
    return Outcome::Failed;
}

}  // namespace quno::rounds
