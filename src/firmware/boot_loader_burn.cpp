#include "firmware/boot_loader_burn.h"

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

const uint8_t* blockData(const FirmwareImage& image, uint32_t index) {
    return image.buffer->data() + std::size_t{index} * frames::kProgramBlockSize;
}

}  // namespace

void burnPause(uint32_t ms) { platform::current().sleepMs(ms); }

int32_t startProgramming(uint32_t pauseMs) {
    const PortSlot::PortRef port = state().port.acquire();
    const frames::BootCommand command = frames::startProgrammingCommand();
    if (!port || !sendRequest(*port, command.data(), kCommandSize).answered())
        return finishBurn(QUNO_BURN_START_FAILED);
    burnPause(kBlockProgramPauseMs);

    // Measured on the platform's clock, beside its pauses, so that the bound is the same
    // whether the pauses are real or not.
    platform::Platform& os = platform::current();
    const uint64_t deadline = os.clockMicros() + uint64_t{kStartAnswerBoundMs} * 1000;
    uint8_t answer[frames::kProgramFrameSize];
    while (state().port.isOpen()) {
        // The answer's bytes mean nothing to the host: one byte is the boot loader's yes.
        // What follows it is discarded by the next request's purge.
        if (port->read(answer, kFrameSize) > 0) return QUNO_BURN_OK;
        if (os.clockMicros() >= deadline) {
            drainLine(*port, kProgramAnswerWaitMs);
            return finishBurn(QUNO_BURN_START_FAILED);
        }
        burnPause(pauseMs);
    }
    return QUNO_BURN_OK;
}

int32_t programBlock(const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programWriteFrame(index, blockData(image, index));
    frames::ProgramFrame answer;
    const ExchangeResult result = exchange(
        frame.data(), kFrameSize, wholeAnswer(answer.data(), kFrameSize), kProgramAnswerWaitMs);
    if (result.status == ExchangeStatus::NotAnswered) return QUNO_BURN_WRITE_NOT_ANSWERED;
    if (!result.answered()) return QUNO_BURN_WRITE_NOT_SENT;
    burnPause(kBlockProgramPauseMs);
    return QUNO_BURN_OK;
}

int32_t verifyBlock(const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programReadFrame(index);
    frames::ProgramFrame answer;
    const ExchangeResult result = exchange(
        frame.data(), kFrameSize, wholeAnswer(answer.data(), kFrameSize), kProgramAnswerWaitMs);
    if (result.status == ExchangeStatus::NotAnswered) return QUNO_BURN_READ_BACK_NOT_ANSWERED;
    if (!result.answered()) return QUNO_BURN_READ_BACK_NOT_SENT;
    if (!frames::programReplyMatches(answer, blockData(image, index))) return QUNO_BURN_MISMATCH;
    return QUNO_BURN_OK;
}

int32_t burnWithBootLoader(const FirmwareImage& image, const InstrumentIdentity& target) {
    if (startProgramming(kBlockProgramPauseMs) != QUNO_BURN_OK) return QUNO_BURN_START_FAILED;
    const uint32_t count = static_cast<uint32_t>(image.blockCount);

    for (uint32_t i = 0; i < count; ++i) {
        reportStep(stages::kBootLoaderWrite, i, count);
        if (const int32_t failed = programBlock(image, i)) return finishBurn(failed);
    }
    // The read-back frames follow each other without a pause.
    for (uint32_t j = 0; j < count; ++j) {
        reportStep(stages::kBootLoaderVerify, j, count);
        if (const int32_t failed = verifyBlock(image, j)) return finishBurn(failed);
    }
    reportBurn(QUNO_STAGE_VERIFIED, stages::kVerifiedValue);
    return restartAfterBurn(image, target);
}

int32_t restartAfterBurn(const FirmwareImage& image, const InstrumentIdentity& target) {
    LibraryState& s = state();
    const frames::BootCommand command = frames::restartCommand();
    // Not answered: the instrument leaves the bus now, and its port is dead.
    if (!exchange(command.data(), kCommandSize, wholeAnswer(nullptr, 0), kProgramAnswerWaitMs)
             .answered())
        return finishBurn(QUNO_BURN_RESTART_NOT_SENT);
    s.port.close();
    burnPause(kRestartPauseMs);
    reportBurn(QUNO_STAGE_RESTARTED, stages::kRestartedValue);

    // The block goes back to the instrument that was burned, never to another that answers.
    if (!openInstrument(sameInstrumentFilter(target), kRestartAttempts, nullptr))
        return finishBurn(QUNO_BURN_NOT_BACK);

    // The restarted instrument's own block, marked and carrying the image's version.
    const DeviceInfoBlock writeBack = s.deviceInfoBlock.update([&](DeviceInfoBlock& block) {
        block = frames::infoBlockWriteBack(block, image.version1, image.version2);
        return block;
    });
    const PortSlot::PortRef port = s.port.acquire();
    if (!port || !sendRequest(*port, writeBack.bytes.data(), kInfoSize).answered())
        return finishBurn(QUNO_BURN_INFO_NOT_SENT);
    burnPause(kInfoBlockPauseMs);

    // The answer lands in a cleared block: a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const ExchangeResult result =
        awaitAnswer(*port, wholeAnswer(answer.bytes.data(), kInfoSize), kProgramAnswerWaitMs);
    s.deviceInfoBlock.set(answer);
    if (!result.answered()) return finishBurn(QUNO_BURN_INFO_NOT_ANSWERED);
    return finishBurn(QUNO_BURN_OK);
}

}  // namespace quno
