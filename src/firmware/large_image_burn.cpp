#include "firmware/large_image_burn.h"

#include <algorithm>

#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "link/frame_kinds.h"
#include "link/exchange.h"
#include "memory/block_protocol.h"

namespace quno {

namespace {

// Polls after "FWPS" are this far apart for a large image.
constexpr uint32_t kStartPollPauseMs = 100;
constexpr uint32_t kLowerBlockCount = kLowerPartSize / frames::kProgramBlockSize;  // 1024

bool eraseUpperPart(Instrument& instrument, uint32_t length) QUNO_REQUIRES(instrument.apiLock) {
    return eraseBlocks(instrument, kUpperPartFlashAddress, length, frames::kSerialFlash,
                       stageProgress(instrument, stages::kFlashErase));
}

bool writeUpperPart(Instrument& instrument, const FirmwareImage& image, uint32_t length)
    QUNO_REQUIRES(instrument.apiLock) {
    // The source skips the lower part, so the first byte written is the image's byte at
    // kLowerPartSize; the read-back uses the same pairing of image offset and flash address.
    return writeBlocks(instrument, kUpperPartFlashAddress, image.buffer->data() + kLowerPartSize,
                       length, frames::kSerialFlash,
                       stageProgress(instrument, stages::kUpperPartWrite));
}

// Reads the upper part back from the flash piece by piece and compares each answer as it
// arrives: nothing beyond one answer is buffered.
int32_t verifyUpperPart(Instrument& instrument, const FirmwareImage& image, uint32_t length)
    QUNO_REQUIRES(instrument.apiLock) {
    const uint8_t* upper = image.buffer->data() + kLowerPartSize;
    frames::BlockReply answer;
    // The last piece is cut to what is left, so neither the request nor the comparison runs past
    // the upper part. A length of zero sends nothing and counts as verified.
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min<uint32_t>(frames::kBlockPieceMax, length - done);
        const frames::BlockFrame request =
            frames::blockReadFrame(frames::kSerialFlash, kUpperPartFlashAddress + done, piece);
        reportStep(instrument, stages::kUpperPartVerify, done, length);
        const ExchangeResult result =
            exchange(instrument, request.data(), static_cast<int>(request.size),
                     wholeAnswer(answer.data(), static_cast<int>(answer.size())),
                     frames::frameKind(frames::KindId::BlockRead).answerMs);
        // Silence from the instrument gets its own code; any other result without an answer is
        // reported as a request that was not sent.
        if (result.status == ExchangeStatus::NotAnswered) return QUNO_BURN_READ_BACK_NOT_ANSWERED;
        if (!result.answered()) return QUNO_BURN_READ_BACK_NOT_SENT;
        const uint8_t* data = answer.data() + frames::kBlockReplyDataOffset;
        if (!std::equal(upper + done, upper + done + piece, data)) return QUNO_BURN_MISMATCH;
        done += piece;
    }
    return QUNO_BURN_OK;
}

}  // namespace

int32_t burnLargeImage(Instrument& instrument, const FirmwareImage& image,
                       const InstrumentIdentity& target) {
    const uint32_t count = static_cast<uint32_t>(image.blockCount);
    const uint32_t upperLength = count * frames::kProgramBlockSize - kLowerPartSize;
    const uint32_t lowerCount = std::min(count, kLowerBlockCount);

    if (const int32_t failed = startProgramming(instrument, kStartPollPauseMs)) return failed;
    reportStart(instrument, stages::kFlashErase);
    if (!eraseUpperPart(instrument, upperLength))
        return finishBurn(instrument, QUNO_BURN_WRITE_NOT_SENT);
    reportEnd(instrument, stages::kFlashErase);

    // The lower part's steps count in blocks of the whole image.
    for (uint32_t i = 0; i < lowerCount; ++i) {
        reportStep(instrument, stages::kLowerPartWrite, i, count);
        if (const int32_t failed = programBlock(instrument, image, i))
            return finishBurn(instrument, failed);
    }
    reportEnd(instrument, stages::kLowerPartWrite);
    if (!writeUpperPart(instrument, image, upperLength))
        return finishBurn(instrument, QUNO_BURN_WRITE_NOT_SENT);
    reportEnd(instrument, stages::kUpperPartWrite);

    for (uint32_t j = 0; j < lowerCount; ++j) {
        reportStep(instrument, stages::kLowerPartVerify, j, count);
        if (const int32_t failed = verifyBlock(instrument, image, j))
            return finishBurn(instrument, failed);
    }
    reportEnd(instrument, stages::kLowerPartVerify);
    if (const int32_t failed = verifyUpperPart(instrument, image, upperLength))
        return finishBurn(instrument, failed);
    reportEnd(instrument, stages::kUpperPartVerify);
    reportBurn(instrument, QUNO_STAGE_VERIFIED, stages::kVerifiedValue);
    return restartAfterBurn(instrument, image, target);
}

}  // namespace quno
