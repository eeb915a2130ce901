// The instrument's side of identify and of the rejection byte.
#include "sim/frame_handlers.h"

namespace quno::sim {

namespace {

using frames::KindId;

class IdentifyHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::Identify); }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKind(KindId::Identify, pending);
    }
    // The boot loader knows no identify: it takes the request and says nothing.
    std::optional<Bytes> answer(const Bytes&, InstrumentState& state) override {
        if (state.mode == Mode::Programming) return std::nullopt;
        return Bytes(state.infoBlock.begin(), state.infoBlock.end());
    }
};

// A host that found the identify answer wanting sends one 0x43; the instrument says nothing.
class RejectionHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::Rejection); }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKind(KindId::Rejection, pending);
    }
    std::optional<Bytes> answer(const Bytes&, InstrumentState&) override { return std::nullopt; }
};

}  // namespace

void addIdentifyHandlers(Instrument& instrument) {
    instrument.addHandler(std::make_unique<IdentifyHandler>());
    instrument.addHandler(std::make_unique<RejectionHandler>());
}

}  // namespace quno::sim
