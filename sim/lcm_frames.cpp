// The instrument's side of the LCM calibration: 'M' 01 starts it, 'M' 00 stops it and
// answers the 24 calibration bytes at bytes 2-25.
#include "sim/frame_handlers.h"

namespace quno::sim {

namespace {

constexpr uint8_t kLcmCode = 'M';
constexpr std::size_t kFrameSize = 26;

class LcmHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(frames::KindId::LcmStart); }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKinds({frames::KindId::LcmStart, frames::KindId::LcmStop}, pending);
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        const bool start = frame[1] == 1;
        Bytes reply(kFrameSize, 0x00);
        reply[0] = kLcmCode;
        reply[1] = frame[1];
        if (!start)
            std::copy(state.lcmCalibration.begin(), state.lcmCalibration.end(), reply.begin() + 2);
        state.lcmRunning = start;
        return reply;
    }
};

}  // namespace

void addLcmHandlers(Instrument& instrument) {
    instrument.addHandler(std::make_unique<LcmHandler>());
}

}  // namespace quno::sim
