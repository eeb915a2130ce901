#include "firmware/large_image_burn.h"

#include <algorithm>

#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "link/frames.h"
#include "link/exchange.h"
#include "link/port_timeouts.h"
#include "memory/block_protocol.h"

namespace quno {

namespace {

// Polls after "FWPS" are this far apart for a large image.
constexpr uint32_t kStartPollPauseMs = 100;
constexpr uint32_t kLowerBlockCount = kLowerPartSize / frames::kProgramBlockSize;  // 1024

bool eraseUpperPart(uint32_t length) {
    return eraseBlocks(kUpperPartFlashAddress, length, frames::kSerialFlash,
                       stageProgress(stages::kFlashErase)) != 0;
}

bool writeUpperPart(const FirmwareImage& image, uint32_t length) {
    return writeBlocks(kUpperPartFlashAddress, image.buffer->data() + kLowerPartSize, length,
                       frames::kSerialFlash, stageProgress(stages::kUpperPartWrite)) != 0;
}

// Reads the upper part back from the flash piece by piece and compares each answer as it
// arrives: nothing beyond one answer is buffered.
int32_t verifyUpperPart(const FirmwareImage& image, uint32_t length) {
    const uint8_t* upper = image.buffer->data() + kLowerPartSize;
    frames::BlockReply answer;
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min<uint32_t>(frames::kBlockPieceMax, length - done);
        const frames::BlockFrame request =
            frames::blockReadFrame(frames::kSerialFlash, kUpperPartFlashAddress + done, piece);
        reportStep(stages::kUpperPartVerify, done, length);
        const ExchangeResult result =
            exchange(request.data(), static_cast<int>(request.size),
                     wholeAnswer(answer.data(), static_cast<int>(answer.size())), kNormalAnswerMs);
        if (result.status == ExchangeStatus::NotAnswered) return QUNO_BURN_READ_BACK_NOT_ANSWERED;
        if (!result.answered()) return QUNO_BURN_READ_BACK_NOT_SENT;
        const uint8_t* data = answer.data() + frames::kBlockReplyDataOffset;
        if (!std::equal(upper + done, upper + done + piece, data)) return QUNO_BURN_MISMATCH;
        done += piece;
    }
    return QUNO_BURN_OK;
}

}  // namespace

int32_t burnLargeImage(const FirmwareImage& image, const InstrumentIdentity& target) {
    const uint32_t count = static_cast<uint32_t>(image.blockCount);
    const uint32_t upperLength = count * frames::kProgramBlockSize - kLowerPartSize;
    const uint32_t lowerCount = std::min(count, kLowerBlockCount);

    if (startProgramming(kStartPollPauseMs) != QUNO_BURN_OK) return QUNO_BURN_START_FAILED;
    reportStart(stages::kFlashErase);
    if (!eraseUpperPart(upperLength)) return finishBurn(QUNO_BURN_WRITE_NOT_SENT);
    reportEnd(stages::kFlashErase);

    // The lower part's steps count in blocks of the whole image.
    for (uint32_t i = 0; i < lowerCount; ++i) {
        reportStep(stages::kLowerPartWrite, i, count);
        if (const int32_t failed = programBlock(image, i)) return finishBurn(failed);
    }
    reportEnd(stages::kLowerPartWrite);
    if (!writeUpperPart(image, upperLength)) return finishBurn(QUNO_BURN_WRITE_NOT_SENT);
    reportEnd(stages::kUpperPartWrite);

    for (uint32_t j = 0; j < lowerCount; ++j) {
        reportStep(stages::kLowerPartVerify, j, count);
        if (const int32_t failed = verifyBlock(image, j)) return finishBurn(failed);
    }
    reportEnd(stages::kLowerPartVerify);
    if (const int32_t failed = verifyUpperPart(image, upperLength)) return finishBurn(failed);
    reportEnd(stages::kUpperPartVerify);
    reportBurn(QUNO_STAGE_VERIFIED, stages::kVerifiedValue);
    return restartAfterBurn(image, target);
}

}  // namespace quno
