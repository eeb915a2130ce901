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

// Stage value base + span·index/count; the product stays within 64 bits.
int32_t progress(uint32_t index, uint32_t count, uint32_t span, uint32_t base) {
    return static_cast<int32_t>(uint64_t{span} * index / count + base);
}

}  // namespace

void burnPause(uint32_t ms) { platform::current().sleepMs(ms); }

int32_t startProgramming(uint32_t pauseMs) {
    const frames::BootCommand command = frames::startProgrammingCommand();
    if (portWrite(command.data(), kCommandSize) != kCommandSize)
        return finishBurn(kBurnStartFailed);
    burnPause(kBlockProgramPauseMs);

    const uint64_t deadline = platform::monotonicMicros() + uint64_t{kStartAnswerBoundMs} * 1000;
    uint8_t answer[frames::kProgramFrameSize];
    while (state().port.isOpen()) {
        // The answer's bytes mean nothing to the host: one byte is the boot loader's yes.
        if (portRead(answer, kFrameSize, kProgramAnswerWaitMs) > 0) return kBurnSucceeded;
        if (platform::monotonicMicros() >= deadline) return finishBurn(kBurnStartFailed);
        burnPause(pauseMs);
    }
    return kBurnSucceeded;
}

int32_t programBlock(const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programWriteFrame(index, blockData(image, index));
    if (portWrite(frame.data(), kFrameSize) != kFrameSize) return kBurnWriteNotSent;
    frames::ProgramFrame answer;
    if (portRead(answer.data(), kFrameSize, kProgramAnswerWaitMs) != kFrameSize)
        return kBurnWriteNotAnswered;
    burnPause(kBlockProgramPauseMs);
    return kBurnSucceeded;
}

int32_t verifyBlock(const FirmwareImage& image, uint32_t index) {
    const frames::ProgramFrame frame = frames::programReadFrame(index);
    if (portWrite(frame.data(), kFrameSize) != kFrameSize) return kBurnReadBackNotSent;
    frames::ProgramFrame answer;
    if (portRead(answer.data(), kFrameSize, kProgramAnswerWaitMs) != kFrameSize)
        return kBurnReadBackNotAnswered;
    if (!frames::programReplyMatches(answer, blockData(image, index))) return kBurnMismatch;
    return kBurnSucceeded;
}

int32_t burnWithBootLoader(const FirmwareImage& image) {
    if (startProgramming(kBlockProgramPauseMs) != kBurnSucceeded) return kBurnStartFailed;
    const uint32_t count = static_cast<uint32_t>(image.blockCount);

    for (uint32_t i = 0; i < count; ++i) {
        reportBurn(kStageWriting, progress(i, count, 50, 0));
        if (const int32_t failed = programBlock(image, i)) return finishBurn(failed);
    }
    // The read-back frames follow each other without a pause.
    for (uint32_t j = 0; j < count; ++j) {
        reportBurn(kStageVerifying, progress(j, count, 50, 49));
        if (const int32_t failed = verifyBlock(image, j)) return finishBurn(failed);
    }
    reportBurn(kStageVerified, 99);
    return restartAfterBurn(image);
}

int32_t restartAfterBurn(const FirmwareImage& image) {
    LibraryState& s = state();
    const frames::BootCommand command = frames::restartCommand();
    if (portWrite(command.data(), kCommandSize) != kCommandSize)
        return finishBurn(kBurnRestartNotSent);
    // The instrument leaves the bus now; its port is dead.
    s.port.close();
    burnPause(kRestartPauseMs);
    reportBurn(kStageRestarted, 100);

    if (!openInstrument(kAnyComNumber, kRestartAttempts)) return finishBurn(kBurnNotBack);

    // The restarted instrument's own block, marked and carrying the image's version.
    const DeviceInfoBlock writeBack = s.deviceInfoBlock.update([&](DeviceInfoBlock& block) {
        block = frames::infoBlockWriteBack(block, image.version1, image.version2);
        return block;
    });
    if (portWrite(writeBack.bytes.data(), kInfoSize) != kInfoSize)
        return finishBurn(kBurnInfoNotSent);
    burnPause(kInfoBlockPauseMs);

    // The answer lands in a cleared block: a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const int received = portRead(answer.bytes.data(), kInfoSize, kProgramAnswerWaitMs);
    s.deviceInfoBlock.set(answer);
    if (received != kInfoSize) return finishBurn(kBurnInfoNotAnswered);
    return finishBurn(kBurnSucceeded);
}

}  // namespace quno
