#include "firmware/boot_loader_burn.h"

#include "core/library_state.h"
#include "firmware/burn_report.h"
#include "link/discovery.h"
#include "link/frames.h"
#include "link/transfer.h"

namespace quno {

namespace {

constexpr int kCommandSize = static_cast<int>(frames::kBootCommandSize);
constexpr int kFrameSize = static_cast<int>(frames::kProgramFrameSize);
constexpr int kInfoSize = static_cast<int>(DeviceInfoBlock::kSize);
constexpr int32_t kRestartAttempts = 15;
constexpr int32_t kAnyComNumber = -1;

const uint8_t* blockData(const FirmwareImage& image, uint32_t index) {
    return image.buffer->data() + std::size_t{index} * frames::kProgramBlockSize;
}

}  // namespace

void burnPause(uint32_t ms) { platform::current().sleepMs(ms); }

int32_t startProgramming(uint32_t pauseMs) {
    const frames::BootCommand command = frames::startProgrammingCommand();
    if (portWrite(command.data(), kCommandSize) != kCommandSize)
        return finishBurn(QUNO_BURN_START_FAILED);
    burnPause(kBlockProgramPauseMs);

    const uint64_t deadline = platform::monotonicMicros() + uint64_t{kStartAnswerBoundMs} * 1000;
    uint8_t answer[frames::kProgramFrameSize];
    while (state().port.isOpen()) {
        // The answer's bytes mean nothing to the host: one byte is the boot loader's yes.
        if (portRead(answer, kFrameSize, kProgramAnswerWaitMs) > 0) return QUNO_BURN_OK;
        if (platform::monotonicMicros() >= deadline) return finishBurn(QUNO_BURN_START_FAILED);
        burnPause(pauseMs);
    }
    return QUNO_BURN_OK;
}

int32_t programBlock(const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programWriteFrame(index, blockData(image, index));
    if (portWrite(frame.data(), kFrameSize) != kFrameSize) return QUNO_BURN_WRITE_NOT_SENT;
    frames::ProgramFrame answer;
    if (portRead(answer.data(), kFrameSize, kProgramAnswerWaitMs) != kFrameSize)
        return QUNO_BURN_WRITE_NOT_ANSWERED;
    burnPause(kBlockProgramPauseMs);
    return QUNO_BURN_OK;
}

int32_t verifyBlock(const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programReadFrame(index);
    if (portWrite(frame.data(), kFrameSize) != kFrameSize) return QUNO_BURN_READ_BACK_NOT_SENT;
    frames::ProgramFrame answer;
    if (portRead(answer.data(), kFrameSize, kProgramAnswerWaitMs) != kFrameSize)
        return QUNO_BURN_READ_BACK_NOT_ANSWERED;
    if (!frames::programReplyMatches(answer, blockData(image, index))) return QUNO_BURN_MISMATCH;
    return QUNO_BURN_OK;
}

int32_t burnWithBootLoader(const FirmwareImage& image) {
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
    return restartAfterBurn(image);
}

int32_t restartAfterBurn(const FirmwareImage& image) {
    LibraryState& s = state();
    const frames::BootCommand command = frames::restartCommand();
    if (portWrite(command.data(), kCommandSize) != kCommandSize)
        return finishBurn(QUNO_BURN_RESTART_NOT_SENT);
    // The instrument leaves the bus now; its port is dead.
    s.port.close();
    burnPause(kRestartPauseMs);
    reportBurn(QUNO_STAGE_RESTARTED, stages::kRestartedValue);

    if (!openInstrument(kAnyComNumber, kRestartAttempts)) return finishBurn(QUNO_BURN_NOT_BACK);

    // The restarted instrument's own block, marked and carrying the image's version.
    const DeviceInfoBlock writeBack = s.deviceInfoBlock.update([&](DeviceInfoBlock& block) {
        block = frames::infoBlockWriteBack(block, image.version1, image.version2);
        return block;
    });
    if (portWrite(writeBack.bytes.data(), kInfoSize) != kInfoSize)
        return finishBurn(QUNO_BURN_INFO_NOT_SENT);
    burnPause(kInfoBlockPauseMs);

    // The answer lands in a cleared block: a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const int received = portRead(answer.bytes.data(), kInfoSize, kProgramAnswerWaitMs);
    s.deviceInfoBlock.set(answer);
    if (received != kInfoSize) return finishBurn(QUNO_BURN_INFO_NOT_ANSWERED);
    return finishBurn(QUNO_BURN_OK);
}

}  // namespace quno
