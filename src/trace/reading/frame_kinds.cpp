/*
 * Turns the raw bytes of requests and answers into the words shown to someone reading a trace.
 * Requests are recognised by the link's own frame kinds; the name requestKind returns is what
 * describeAnswer takes back to choose the layout of the answer. Answer sizes are tested before
 * fields are picked out, and an answer too short for its kind gives an empty account.
 */
#include "trace/reading/frame_kinds.h"

#include <algorithm>
#include <cstdio>

#include "link/frame_kinds.h"

namespace quno::trace {

namespace {

// The pattern may use fewer than three numbers, as printf ignores surplus arguments. Text beyond
// 95 characters is cut.
std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Kinds are passed around by name, so this compares text with the same table the name came from.
bool isKind(const std::string& kind, frames::KindId id) {
    return kind == frames::frameKind(id).name;
}

}  // namespace

FrameKind requestKind(const Bytes& request) {
    const frames::FrameKind* kind = frames::kindOfRequest(request.data(), request.size());
    if (kind == nullptr) return {"raw", ""};
    return {kind->name, kind->describe(request.data(), request.size())};
}

std::size_t headRequestLength(const Bytes& pending) {
    std::size_t length = frames::kNotThisKind;
    if (frames::recogniseHead(pending.data(), pending.size(), length) == nullptr ||
        length == frames::kNeedMoreBytes)
        return pending.size();
    return length;
}

std::string describeAnswer(const std::string& kind, const Bytes& answer) {
    using frames::KindId;
    if (answer.empty()) return "";
    if ((isKind(kind, KindId::Identify) || isKind(kind, KindId::InfoWriteBack)) &&
        answer.size() >= 16) {
        const auto& signature = frames::kInstrumentSignature;
        const bool signed_ = std::equal(signature.begin(), signature.end(),
                                        answer.begin() + DeviceInfoBlock::kSignatureOffset);
        return std::string(signed_ ? "ZKQ" : "no signature") +
               format(", firmware %u.%u", answer[DeviceInfoBlock::kFirmwareVersion1Offset],
                      answer[DeviceInfoBlock::kFirmwareVersion2Offset]);
    }
    // Two calls, since format takes three numbers at most. The raw value is high byte first: 0x01
    // and 0x2C give 300. The reads reach index 26, so the minimum size must be at least 27.
    if (isKind(kind, KindId::Readout) && answer.size() >= frames::kMeasurementReplyMinSize)
        return format("mode %u, status %u %u", answer[1], answer[2], answer[3]) +
               format(" %u %u, raw %u", answer[4], answer[5],
                      (unsigned{answer[25]} << 8) | answer[26]);
    if (isKind(kind, KindId::BlockRead) && answer.size() >= frames::kBlockHeaderSize) {
        const auto from = answer.begin() + frames::kBlockReplyDataOffset;
        // Stops at the bytes that came or at the largest piece, whichever is less, so a short
        // reply shows what it has.
        const std::size_t end =
            std::min(answer.size(), frames::kBlockReplyDataOffset + frames::kBlockPieceMax);
        return "data " +
               hexText(Bytes(from, answer.begin() + static_cast<std::ptrdiff_t>(end)), "");
    }
    if (isKind(kind, KindId::LcmStop) && answer.size() >= frames::kLcmReplySize) {
        const auto from = answer.begin() + frames::kLcmDataOffset;
        return "calibration " + hexText(Bytes(from, from + frames::kLcmCalibrationDataSize), "");
    }
    return "";
}

}  // namespace quno::trace
