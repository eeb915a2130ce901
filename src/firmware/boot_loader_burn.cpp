#include "firmware/boot_loader_burn.h"

#include <optional>

#include "core/library_state.h"
#include "firmware/burn_report.h"
#include "link/discovery.h"
#include "link/frames.h"
#include "link/exchange.h"

namespace quno {

namespace {

constexpr int kCommandSize = static_cast<int>(frames::kBootCommandSize);
constexpr int kFrameSize = static_cast<int>(frames::kProgramFrameSize);
constexpr int kInfoSize = static_cast<int>(DeviceInfoBlock::kSize);
constexpr int32_t kRestartAttempts = 15;
// Attempts in a row that find the restarted instrument held by another program (one that
// opens every serial port as it appears, say) before the reopen gives up on it: the holder
// has a second to let go, and the burn does not wait out the other attempts for a port that
// is known to be taken.
constexpr int32_t kHeldAttempts = 2;

const uint8_t* blockData(const FirmwareImage& image, uint32_t index) {
    return image.buffer->data() + std::size_t{index} * frames::kProgramBlockSize;
}

}  // namespace

void burnPause(uint32_t ms) { platform::current().sleepMs(ms); }

// Held by callers that own the default instrument's port; the lock is not theirs to prove.
int32_t startProgramming(Instrument& instrument, uint32_t pauseMs) {
    const PortSlot::PortRef port = instrument.port.acquire();
    const frames::BootCommand command = frames::startProgrammingCommand();
    if (!port || !sendRequest(Link{*port, &instrument}, command.data(), kCommandSize).answered())
        return finishBurn(instrument, QUNO_BURN_START_FAILED);
    // From here on the instrument may be in its boot loader, answered or not; a burn that
    // fails before the restart leaves it there.
    instrument.leftInBootLoader.set(
        Instrument::BootLoaderRecord{instrument.identity.get(), instrument.deviceInfoBlock.get()});
    burnPause(kBlockProgramPauseMs);

    // Measured on the platform's clock, beside its pauses, so that the bound is the same
    // whether the pauses are real or not.
    platform::Platform& os = platform::current();
    const uint64_t deadline = os.clockMicros() + uint64_t{kStartAnswerBoundMs} * 1000;
    uint8_t answer[frames::kProgramFrameSize];
    while (instrument.port.isOpen()) {
        // The answer's bytes mean nothing to the host: one byte is the boot loader's yes.
        // What follows it is discarded by the next request's purge.
        if (port->read(answer, kFrameSize) > 0) return QUNO_BURN_OK;
        if (os.clockMicros() >= deadline) {
            drainLine(*port, kProgramAnswerWaitMs);
            return finishBurn(instrument, QUNO_BURN_START_FAILED);
        }
        burnPause(pauseMs);
    }
    // Closed meanwhile (the instrument let go of): no yes came, and nothing can follow.
    return finishBurn(instrument, QUNO_BURN_START_FAILED);
}

int32_t programBlock(Instrument& instrument, const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programWriteFrame(index, blockData(image, index));
    frames::ProgramFrame answer;
    const ExchangeResult result =
        exchange(instrument, frame.data(), kFrameSize, wholeAnswer(answer.data(), kFrameSize),
                 kProgramAnswerWaitMs);
    if (result.status == ExchangeStatus::NotAnswered) return QUNO_BURN_WRITE_NOT_ANSWERED;
    if (!result.answered()) return QUNO_BURN_WRITE_NOT_SENT;
    burnPause(kBlockProgramPauseMs);
    return QUNO_BURN_OK;
}

int32_t verifyBlock(Instrument& instrument, const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programReadFrame(index);
    frames::ProgramFrame answer;
    const ExchangeResult result =
        exchange(instrument, frame.data(), kFrameSize, wholeAnswer(answer.data(), kFrameSize),
                 frames::frameKind(frames::KindId::ProgramRead).answerMs);
    if (result.status == ExchangeStatus::NotAnswered) return QUNO_BURN_READ_BACK_NOT_ANSWERED;
    if (!result.answered()) return QUNO_BURN_READ_BACK_NOT_SENT;
    if (!frames::programReplyMatches(answer, blockData(image, index))) return QUNO_BURN_MISMATCH;
    return QUNO_BURN_OK;
}

int32_t burnWithBootLoader(Instrument& instrument, const FirmwareImage& image,
                           const InstrumentIdentity& target) {
    if (const int32_t failed = startProgramming(instrument, kBlockProgramPauseMs)) return failed;
    const uint32_t count = static_cast<uint32_t>(image.blockCount);

    for (uint32_t i = 0; i < count; ++i) {
        reportStep(instrument, stages::kBootLoaderWrite, i, count);
        if (const int32_t failed = programBlock(instrument, image, i))
            return finishBurn(instrument, failed);
    }
    // The read-back frames follow each other without a pause.
    for (uint32_t j = 0; j < count; ++j) {
        reportStep(instrument, stages::kBootLoaderVerify, j, count);
        if (const int32_t failed = verifyBlock(instrument, image, j))
            return finishBurn(instrument, failed);
    }
    reportBurn(instrument, QUNO_STAGE_VERIFIED, stages::kVerifiedValue);
    return restartAfterBurn(instrument, image, target);
}

int32_t restartAfterBurn(Instrument& instrument, const FirmwareImage& image,
                         const InstrumentIdentity& target) {
    Instrument& s = instrument;
    const frames::BootCommand command = frames::restartCommand();
    // Not answered: the instrument leaves the bus now, and its port is dead.
    if (!exchange(instrument, command.data(), kCommandSize, wholeAnswer(nullptr, 0),
                  kProgramAnswerWaitMs)
             .answered())
        return finishBurn(instrument, QUNO_BURN_RESTART_NOT_SENT);
    // The boot loader has let go: whatever comes back runs its firmware.
    s.leftInBootLoader.set(std::nullopt);
    s.closePort();
    burnPause(kRestartPauseMs);
    reportBurn(instrument, QUNO_STAGE_RESTARTED, stages::kRestartedValue);

    // The block goes back to the instrument that was burned, never to another that answers.
    int32_t heldInARow = 0;
    const auto goOn = [&heldInARow](SearchOutcome refused) {
        const bool held = refused == SearchOutcome::Busy || refused == SearchOutcome::Access;
        heldInARow = held ? heldInARow + 1 : 0;
        return heldInARow < kHeldAttempts;
    };
    if (!openInstrument(instrument, restartedInstrumentFilter(target), kRestartAttempts, nullptr,
                        goOn))
        return finishBurn(instrument,
                          heldInARow > 0 ? QUNO_BURN_HELD_AFTER_RESTART : QUNO_BURN_NOT_BACK);

    // The restarted instrument's own block, marked and carrying the image's version.
    const DeviceInfoBlock writeBack = s.deviceInfoBlock.update([&](DeviceInfoBlock& block) {
        block = frames::infoBlockWriteBack(block, image.version1, image.version2);
        return block;
    });
    const PortSlot::PortRef port = s.port.acquire();
    if (!port ||
        !sendRequest(Link{*port, &instrument}, writeBack.bytes.data(), kInfoSize).answered())
        return finishBurn(instrument, QUNO_BURN_INFO_NOT_SENT);
    burnPause(kInfoBlockPauseMs);

    // The answer lands in a cleared block: a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const ExchangeResult result =
        awaitAnswer(Link{*port, &instrument}, wholeAnswer(answer.bytes.data(), kInfoSize),
                    frames::frameKind(frames::KindId::InfoWriteBack).answerMs);
    s.deviceInfoBlock.set(answer);
    if (!result.answered()) return finishBurn(instrument, QUNO_BURN_INFO_NOT_ANSWERED);
    return finishBurn(instrument, QUNO_BURN_OK);
}

}  // namespace quno
