// The instrument's side of identify and of the rejection byte.
#include "sim/frame_handlers.h"

namespace quno::sim {

namespace {

// Matches a fixed byte sequence at the head of the pending bytes.
std::size_t matchPrefix(const Bytes& pending, const Bytes& frame) {
    const std::size_t n = std::min(pending.size(), frame.size());
    if (!std::equal(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n),
                    frame.begin()))
        return FrameHandler::kNoMatch;
    return n < frame.size() ? FrameHandler::kNeedMore : frame.size();
}

class IdentifyHandler final : public FrameHandler {
public:
    const char* kind() const override { return "identify"; }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchPrefix(pending, {0x12, 0x55, 0xAA, 0x00, 0x00});
    }
    std::optional<Bytes> answer(const Bytes&, InstrumentState& state) override {
        return Bytes(state.infoBlock.begin(), state.infoBlock.end());
    }
};

// A host that found the identify answer wanting sends one 0x43; the instrument says nothing.
class RejectionHandler final : public FrameHandler {
public:
    const char* kind() const override { return "reject"; }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return pending.front() == 0x43 ? 1 : kNoMatch;
    }
    std::optional<Bytes> answer(const Bytes&, InstrumentState&) override { return std::nullopt; }
};

}  // namespace

void addIdentifyHandlers(Instrument& instrument) {
    instrument.addHandler(std::make_unique<IdentifyHandler>());
    instrument.addHandler(std::make_unique<RejectionHandler>());
}

}  // namespace quno::sim
