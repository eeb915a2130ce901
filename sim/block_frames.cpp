// The instrument's side of the block protocol: read, write and erase of the serial flash
// ("QF") and the memory map ("LM"). It does not look at the instrument's mode: the boot
// loader keeps the flash reachable while it programs.
#include "sim/frame_handlers.h"

namespace quno::sim {

namespace {

using frames::KindId;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kReplySize = 64;
constexpr std::size_t kMaxPiece = 32;

uint32_t addressOf(const Bytes& frame) {
    return uint32_t{frame[5]} << 16 | uint32_t{frame[6]} << 8 | frame[7];
}

class BlockHandler final : public FrameHandler {
public:
    const char* kind() const override { return handlerName(KindId::BlockRead); }

    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return matchKinds({KindId::BlockRead, KindId::BlockWrite, KindId::BlockErase}, pending);
    }

    std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) override {
        const bool memoryMap = frame[1] == 'L';
        SparseMemory& memory = memoryMap ? state.memoryMap : state.flash;
        const uint32_t address = addressOf(frame);
        Bytes reply(kReplySize, 0x00);
        std::copy(frame.begin(), frame.begin() + kHeaderSize, reply.begin());

        switch (frame[3]) {
            case 'R': {
                const std::size_t n = std::min<std::size_t>(frame[4] + 1u, kMaxPiece);
                for (std::size_t i = 0; i < n; ++i) {
                    const uint32_t at = (address + static_cast<uint32_t>(i)) % SparseMemory::kSize;
                    uint8_t byte = memory.read(at);
                    const auto& flip = state.flippedReadByte;
                    if (flip && flip->memoryMap == memoryMap && flip->address == at)
                        byte = static_cast<uint8_t>(~byte);
                    reply[kHeaderSize + i] = byte;
                }
                break;
            }
            case 'W':
                for (std::size_t i = kHeaderSize; i < frame.size(); ++i)
                    memory.program(address + static_cast<uint32_t>(i - kHeaderSize), frame[i]);
                break;
            case 'E': {
                // The unit that holds the address is erased, as a NOR part does.
                uint32_t unit = 0;
                if (frame[4] == 0x20) unit = 0x1000;
                if (frame[4] == 0x52) unit = 0x8000;
                if (unit == 0) return std::nullopt;  // unknown instruction: no answer
                memory.erase(address / unit * unit, unit);
                break;
            }
        }
        return reply;
    }
};

}  // namespace

void addBlockHandlers(Instrument& instrument) {
    instrument.addHandler(std::make_unique<BlockHandler>());
}

}  // namespace quno::sim
