#include "firmware/large_image_burn.h"

#include <algorithm>

#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "memory/block_protocol.h"

namespace quno {

namespace {

// Polls after "FWPS" are this far apart for a large image.
constexpr uint32_t kStartPollPauseMs = 100;
constexpr uint32_t kLowerBlockCount = kLowerPartSize / frames::kProgramBlockSize;  // 1024
constexpr uint32_t kReadBackWaitMs = 200;

// base + span·done/total of a step's values.
int32_t valueIn(BurnValueSpan values, uint64_t done, uint64_t total) {
    return static_cast<int32_t>(static_cast<uint64_t>(values.span) * done / total) + values.base;
}

// Runs one block-protocol operation with `adapter` as its progress callback.
bool withProgress(ProgressCallback adapter, bool (*operation)(const FirmwareImage&, uint32_t),
                  const FirmwareImage& image, uint32_t length) {
    state().progressCallback.store(adapter);
    const bool done = operation(image, length);
    state().progressCallback.store(nullptr);
    return done;
}

bool eraseUpperPart(const FirmwareImage&, uint32_t length) {
    return eraseBlocks(kUpperPartFlashAddress, length, frames::kSerialFlash) != 0;
}

bool writeUpperPart(const FirmwareImage& image, uint32_t length) {
    return writeBlocks(kUpperPartFlashAddress, image.buffer->data() + kLowerPartSize, length,
                       frames::kSerialFlash) != 0;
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
        reportBurn(QUNO_STAGE_VERIFYING, valueIn(large_image_values::kUpperVerify, done, length));
        const int requestSize = static_cast<int>(request.size);
        if (portWrite(request.data(), requestSize) != requestSize) return QUNO_BURN_READ_BACK_NOT_SENT;
        if (portRead(answer.data(), static_cast<int>(answer.size()), kReadBackWaitMs) !=
            static_cast<int>(answer.size()))
            return QUNO_BURN_READ_BACK_NOT_ANSWERED;
        const uint8_t* data = answer.data() + frames::kBlockReplyDataOffset;
        if (!std::equal(upper + done, upper + done + piece, data)) return QUNO_BURN_MISMATCH;
        done += piece;
    }
    return QUNO_BURN_OK;
}

}  // namespace

int32_t burnLargeImage(const FirmwareImage& image) {
    const uint32_t count = static_cast<uint32_t>(image.blockCount);
    const uint32_t upperLength = count * frames::kProgramBlockSize - kLowerPartSize;
    const uint32_t lowerCount = std::min(count, kLowerBlockCount);

    if (startProgramming(kStartPollPauseMs) != QUNO_BURN_OK) return QUNO_BURN_START_FAILED;
    using namespace large_image_values;
    reportBurn(QUNO_STAGE_PREPARING, kErase.base);
    if (!withProgress(reportEraseProgress, eraseUpperPart, image, upperLength))
        return finishBurn(QUNO_BURN_WRITE_NOT_SENT);
    reportBurn(QUNO_STAGE_PREPARING, kErase.base + kErase.span);

    for (uint32_t i = 0; i < lowerCount; ++i) {
        reportBurn(QUNO_STAGE_WRITING, valueIn(kLowerWrite, i, count));
        if (const int32_t failed = programBlock(image, i)) return finishBurn(failed);
    }
    reportBurn(QUNO_STAGE_WRITING, kUpperWrite.base);
    if (!withProgress(reportWriteProgress, writeUpperPart, image, upperLength))
        return finishBurn(QUNO_BURN_WRITE_NOT_SENT);
    reportBurn(QUNO_STAGE_WRITING, kUpperWrite.base + kUpperWrite.span);

    for (uint32_t j = 0; j < lowerCount; ++j) {
        reportBurn(QUNO_STAGE_VERIFYING, valueIn(kLowerVerify, j, count));
        if (const int32_t failed = verifyBlock(image, j)) return finishBurn(failed);
    }
    reportBurn(QUNO_STAGE_VERIFYING, kUpperVerify.base);
    if (const int32_t failed = verifyUpperPart(image, upperLength)) return finishBurn(failed);
    reportBurn(QUNO_STAGE_VERIFYING, kUpperVerify.base + kUpperVerify.span);
    reportBurn(QUNO_STAGE_VERIFIED, kUpperVerify.base + kUpperVerify.span);
    return restartAfterBurn(image);
}

}  // namespace quno
