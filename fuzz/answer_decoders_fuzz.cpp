// libFuzzer target for the decoders of the instrument's answers: identify (the information
// block and its write-back), readout, block reply, boot-loader read-back and LCM reply. Each
// input is one answer as the link could deliver it; the target checks every decoder against
// what it promises, read straight off the answer bytes. The same bytes, read as requests (a
// trace file may hold any), go through the table of frame kinds' recognisers and describers.
//
// Input: byte 0 is the count the transfer reports received (as a signed byte, so negative and
// over-long counts occur), bytes 1-2 are two version bytes, the rest fills the answer buffer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "link/frame_kinds.h"
#include "link/frames.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

template <std::size_t N>
std::array<uint8_t, N> answerFrom(const uint8_t* data, std::size_t size) {
    std::array<uint8_t, N> answer{};
    std::copy_n(data, std::min(size, N), answer.begin());
    return answer;
}

void checkIdentify(const std::array<uint8_t, 64>& bytes, uint8_t version1, uint8_t version2) {
    quno::DeviceInfoBlock block;
    block.bytes = bytes;
    require(quno::frames::hasInstrumentSignature(block) ==
            (bytes[5] == 'Z' && bytes[6] == 'K' && bytes[7] == 'Q'));
    const quno::DeviceInfoBlock back = quno::frames::infoBlockWriteBack(block, version1, version2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t expected = i == 3 ? 0xFF : i == 14 ? version1 : i == 15 ? version2 : bytes[i];
        require(back.bytes[i] == expected);
    }
}

void checkReadout(const quno::frames::MeasurementReplyBuffer& reply, int32_t received) {
    const auto measurement = quno::frames::decodeMeasurementReply(reply, received);
    const bool valid = received >= 27 && reply[0] == 0x14;
    require(measurement.has_value() == valid);
    if (!valid) return;
    require(std::equal(measurement->status.begin(), measurement->status.end(), reply.begin() + 1));
    const uint16_t raw = static_cast<uint16_t>(reply[25] << 8 | reply[26]);
    require(measurement->raw == raw);
    const bool centi = reply[1] == 3 || reply[1] == 4;
    require(measurement->value == raw / (centi ? 100.0 : 1000.0));
}

void checkBlockReply(const quno::frames::BlockReply& reply, int32_t count) {
    constexpr uint8_t kCanary = 0xA5;
    std::array<uint8_t, 64> destination;
    destination.fill(kCanary);
    const auto asked = static_cast<std::size_t>(count < 0 ? 0 : count);
    quno::frames::copyBlockReplyData(reply, destination.data(), asked);
    const std::size_t copied = std::min<std::size_t>(asked, 32);
    require(std::equal(destination.begin(), destination.begin() + copied, reply.begin() + 8));
    require(std::all_of(destination.begin() + copied, destination.end(),
                        [](uint8_t b) { return b == kCanary; }));
}

void checkProgramReply(const quno::frames::ProgramFrame& reply, const uint8_t* data,
                       std::size_t size) {
    const auto block = answerFrom<32>(data, size);
    require(quno::frames::programReplyMatches(reply, block.data()) ==
            std::equal(block.begin(), block.end(), reply.begin() + 8));
    require(quno::frames::programReplyMatches(reply, reply.data() + 8));
}

void checkLcmReply(const quno::frames::LcmReply& reply) {
    const quno::frames::LcmCalibrationData data = quno::frames::lcmCalibrationData(reply);
    require(std::equal(data.begin(), data.end(), reply.begin() + 2));
}

// Every head of the bytes is claimed within what has come and within its kind's sizes; a whole
// request of a kind is described reading only its own bytes.
void checkRequestKinds(const uint8_t* bytes, std::size_t size) {
    using namespace quno::frames;
    for (std::size_t n = 0; n <= size; ++n) {
        std::size_t length = kNotThisKind;
        const FrameKind* kind = recogniseHead(bytes, n, length);
        require((kind == nullptr) == (length == kNotThisKind));
        if (kind == nullptr || length == kNeedMoreBytes) continue;
        require(length <= n && length >= kind->requestMin && length <= kind->requestMax);
    }
    if (const FrameKind* kind = kindOfRequest(bytes, size)) {
        require(size >= kind->requestMin && size <= kind->requestMax);
        kind->describe(bytes, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int32_t received = static_cast<int8_t>(data[0]);
    const uint8_t version1 = data[1], version2 = data[2];
    const uint8_t* answer = data + 3;
    const std::size_t answerSize = size - 3;

    checkIdentify(answerFrom<64>(answer, answerSize), version1, version2);
    checkReadout(answerFrom<quno::frames::kMeasurementReplyMaxSize>(answer, answerSize), received);
    checkBlockReply(answerFrom<quno::frames::kBlockReplySize>(answer, answerSize), received);
    const auto program = answerFrom<quno::frames::kProgramFrameSize>(answer, answerSize);
    checkProgramReply(program, answer + std::min<std::size_t>(answerSize, 40),
                      answerSize - std::min<std::size_t>(answerSize, 40));
    checkLcmReply(answerFrom<quno::frames::kLcmReplySize>(answer, answerSize));
    checkRequestKinds(answer, answerSize);
    return 0;
}
