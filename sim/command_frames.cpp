// The instrument's side of the settings frame and the measurement readout.
#include "sim/frame_handlers.h"

namespace quno::sim {

namespace {

using frames::KindId;

constexpr uint8_t kReadoutRequest = 0x14;
// The lower bound keeps index 26, the last byte of the raw value, inside the answer.
constexpr std::size_t kReadoutMin = 27;
constexpr std::size_t kReadoutMax = 64;

// 00 v1..v6 00: the instrument takes the six values and answers nothing.
class SettingsHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::Settings); }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKind(KindId::Settings, pending);
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        // Skips the leading byte: 00 01 02 03 04 05 06 00 stores 01 to 06. The frame must hold at
        // least seven bytes.
        std::copy(frame.begin() + 1, frame.begin() + 7, state.settings.begin());
        return std::nullopt;
    }
};

// 0x14: answered with the MeasurementReply.
class ReadoutHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::Readout); }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKind(KindId::Readout, pending);
    }
    std::optional<Bytes> answer(const Bytes&, InstrumentState& state) override {
        const auto& readout = state.readout;
        // A programmed length outside the bounds is pulled to the nearer one: 10 gives 27 bytes,
        // 100 gives 64.
        Bytes reply(std::clamp(readout.replyLength, kReadoutMin, kReadoutMax));
        // The filler differs at each index, so index 30 holds 0x7E. It goes in first because the
        // lines below overwrite parts of it.
        for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0x60 + i);
        reply[0] = kReadoutRequest;
        std::copy(readout.status.begin(), readout.status.end(), reply.begin() + 1);
        // High byte first: a raw value of 0x1234 puts 0x12 at index 25 and 0x34 at index 26.
        reply[25] = static_cast<uint8_t>(readout.raw >> 8);
        reply[26] = static_cast<uint8_t>(readout.raw);
        return reply;
    }
};

}  // namespace

void addCommandHandlers(Instrument& instrument) {
    instrument.addHandler(std::make_unique<SettingsHandler>());
    instrument.addHandler(std::make_unique<ReadoutHandler>());
}

}  // namespace quno::sim
