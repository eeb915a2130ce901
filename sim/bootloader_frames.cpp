// The instrument's boot loader: "FWPS" starts programming, "FWPW" programs a block, "FWPR"
// reads one back, "FWPU" restarts into the new firmware (off the bus, back after a delay);
// after the restart the host writes the information block back and gets a 64-byte answer.
#include "sim/frame_handlers.h"

namespace quno::sim {

namespace {

using frames::KindId;

constexpr std::size_t kProgramFrameSize = 40;
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kDataOffset = 8;
constexpr std::size_t kImageVersionOffset = 0x7DCE;

// The full offset of a block: 16 bits from the frame, plus 64 KiB for every wrap counted.
std::size_t fullOffset(const Bytes& frame, uint32_t& wraps, std::optional<uint16_t>& last) {
    const uint16_t offset = static_cast<uint16_t>((frame[6] << 8) | frame[7]);
    if (last && offset < *last) ++wraps;
    last = offset;
    return std::size_t{wraps} * 0x10000 + offset;
}

class StartProgrammingHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::StartProgramming); }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKind(KindId::StartProgramming, pending);
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        state.mode = Mode::Programming;
        BootLoaderState& loader = state.bootLoader;
        loader.firmware.clear();
        loader.writeWraps = loader.readWraps = loader.readBacks = loader.blocksWritten = 0;
        loader.lastWriteOffset.reset();
        loader.lastReadOffset.reset();
        Bytes reply(kProgramFrameSize, 0x00);
        std::copy(frame.begin(), frame.end(), reply.begin());
        return reply;
    }
};

class ProgramBlockHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::ProgramWrite); }
    std::size_t match(const Bytes& pending, const InstrumentState& state) const override {
        if (state.mode != Mode::Programming) return kNoMatch;
        return matchKind(KindId::ProgramWrite, pending);
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        BootLoaderState& loader = state.bootLoader;
        // A write after read-backs starts a new pass of read-backs.
        loader.readWraps = loader.readBacks = 0;
        loader.lastReadOffset.reset();
        const std::size_t at = fullOffset(frame, loader.writeWraps, loader.lastWriteOffset);
        if (loader.firmware.size() < at + kBlockSize) loader.firmware.resize(at + kBlockSize, 0xFF);
        std::copy(frame.begin() + kDataOffset, frame.end(),
                  loader.firmware.begin() + static_cast<std::ptrdiff_t>(at));
        ++loader.blocksWritten;
        return frame;  // the answer's content means nothing; its 40 bytes are the yes
    }
};

class ReadBackHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::ProgramRead); }
    std::size_t match(const Bytes& pending, const InstrumentState& state) const override {
        if (state.mode != Mode::Programming) return kNoMatch;
        return matchKind(KindId::ProgramRead, pending);
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        BootLoaderState& loader = state.bootLoader;
        const std::size_t at = fullOffset(frame, loader.readWraps, loader.lastReadOffset);
        Bytes reply(frame.begin(), frame.begin() + kDataOffset);
        for (std::size_t i = 0; i < kBlockSize; ++i)
            reply.push_back(at + i < loader.firmware.size() ? loader.firmware[at + i] : 0xFF);
        if (loader.flipReadBack && loader.flipReadBack->block == loader.readBacks &&
            loader.flipReadBack->byte < reply.size())
            reply[loader.flipReadBack->byte] ^= 0xFF;
        ++loader.readBacks;
        return reply;
    }
};

class RestartHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::Restart); }
    std::size_t match(const Bytes& pending, const InstrumentState& state) const override {
        if (state.mode != Mode::Programming) return kNoMatch;
        return matchKind(KindId::Restart, pending);
    }
    std::optional<Bytes> answer(const Bytes&, InstrumentState& state) override {
        BootLoaderState& loader = state.bootLoader;
        // The new firmware reports its own version from now on.
        if (loader.newFirmwareVersion) {
            state.infoBlock[14] = (*loader.newFirmwareVersion)[0];
            state.infoBlock[15] = (*loader.newFirmwareVersion)[1];
        } else if (loader.firmware.size() > kImageVersionOffset + 1) {
            state.infoBlock[14] = loader.firmware[kImageVersionOffset];
            state.infoBlock[15] = loader.firmware[kImageVersionOffset + 1];
        }
        loader.infoWriteBacks = 0;
        state.restart.requested = true;
        state.restart.comeBackAfter = loader.comeBackAfter;
        return std::nullopt;
    }
};

// A 64-byte block that carries the signature and starts like the instrument's own
// information block (which keeps a stray byte from waiting for the eighth): the host writing
// it back. The instrument keeps it and answers with it.
class InfoWriteBackHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::InfoWriteBack); }
    std::size_t match(const Bytes& pending, const InstrumentState& state) const override {
        if (pending.front() != state.infoBlock[0]) return kNoMatch;
        return matchKind(KindId::InfoWriteBack, pending);
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        std::copy(frame.begin(), frame.end(), state.infoBlock.begin());
        ++state.bootLoader.infoWriteBacks;
        return Bytes(state.infoBlock.begin(), state.infoBlock.end());
    }
};

}  // namespace

void addBootLoaderHandlers(Instrument& instrument) {
    instrument.addHandler(std::make_unique<StartProgrammingHandler>());
    instrument.addHandler(std::make_unique<ProgramBlockHandler>());
    instrument.addHandler(std::make_unique<ReadBackHandler>());
    instrument.addHandler(std::make_unique<RestartHandler>());
    instrument.addHandler(std::make_unique<InfoWriteBackHandler>());
}

}  // namespace quno::sim
