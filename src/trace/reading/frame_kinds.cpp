#include "trace/reading/frame_kinds.h"

#include <algorithm>
#include <cstdio>

#include "link/frames.h"

namespace quno::trace {

namespace {

std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

bool startsWith(const Bytes& bytes, const char* prefix, std::size_t length) {
    return bytes.size() >= length && std::equal(prefix, prefix + length, bytes.begin());
}

// BlockFrame: 12 tag(2) op n-1|unit address(3, high first) [data].
FrameKind blockFrame(const Bytes& frame) {
    const char space[3] = {static_cast<char>(frame[1]), static_cast<char>(frame[2]), '\0'};
    const unsigned address = (unsigned{frame[5]} << 16) | (unsigned{frame[6]} << 8) | frame[7];
    const unsigned lengthOrUnit = frame[4];
    std::string detail = std::string(space) + format(" 0x%06x", address);
    switch (frame[3]) {
        case 'R': return {"block read", detail + format(" +%u", lengthOrUnit + 1)};
        case 'W': return {"block write", detail + format(" +%u", lengthOrUnit + 1)};
        case 'E':
            return {"block erase", detail + (lengthOrUnit == frames::kEraseUnit32K.code ? " 32 KiB"
                                             : lengthOrUnit == frames::kEraseUnit4K.code
                                                 ? " 4 KiB"
                                                 : format(" unit 0x%02x", lengthOrUnit))};
        default: return {"raw", ""};
    }
}

bool isBlockFrame(const Bytes& frame) {
    if (frame.size() < frames::kBlockHeaderSize || frame[0] != 0x12) return false;
    const bool flash =
        frame[1] == frames::kSerialFlash.first && frame[2] == frames::kSerialFlash.second;
    const bool map = frame[1] == frames::kMemoryMap.first && frame[2] == frames::kMemoryMap.second;
    return flash || map;
}

}  // namespace

FrameKind requestKind(const Bytes& request) {
    const auto identify = frames::identifyRequest();
    if (request.size() == identify.size() &&
        std::equal(identify.begin(), identify.end(), request.begin()))
        return {"identify", ""};
    if (request.size() == 1 && request[0] == frames::kRejectionByte) return {"rejection", ""};
    if (request.size() == 1 && request[0] == frames::kReadoutRequest) return {"readout", ""};
    if (isBlockFrame(request)) return blockFrame(request);
    if (request.size() == frames::kSettingsFrameSize && request.front() == 0 && request.back() == 0)
        return {"settings", format("%u %u %u", request[1], request[2], request[3]) +
                                format(" %u %u %u", request[4], request[5], request[6])};
    if (request.size() == frames::kLcmFrameSize && request[0] == 'M' && request[1] <= 1)
        return {request[1] ? "lcm start" : "lcm stop", ""};
    if (request.size() == frames::kBootCommandSize && startsWith(request, "FWPS", 4))
        return {"FWPS", ""};
    if (request.size() == frames::kBootCommandSize && startsWith(request, "FWPU", 4))
        return {"FWPU", ""};
    if (request.size() == frames::kProgramFrameSize &&
        (startsWith(request, "FWPW", 4) || startsWith(request, "FWPR", 4)))
        return {std::string(request.begin(), request.begin() + 4),
                format("offset 0x%04x", (unsigned{request[6]} << 8) | request[7])};
    if (request.size() == DeviceInfoBlock::kSize && request[5] == frames::kInstrumentSignature[0] &&
        request[6] == frames::kInstrumentSignature[1] &&
        request[7] == frames::kInstrumentSignature[2])
        return {"info write-back", format("version %u.%u", request[14], request[15])};
    return {"raw", ""};
}

std::size_t headRequestLength(const Bytes& pending) {
    const std::size_t available = pending.size();
    auto upTo = [available](std::size_t length) { return std::min(length, available); };
    if (available == 0) return 0;
    const auto identify = frames::identifyRequest();
    if (available >= identify.size() &&
        std::equal(identify.begin(), identify.end(), pending.begin()))
        return identify.size();
    if (pending[0] == frames::kReadoutRequest || pending[0] == frames::kRejectionByte) return 1;
    if (isBlockFrame(pending))
        return upTo(frames::kBlockHeaderSize +
                    (pending[3] == 'W' ? std::size_t{pending[4]} + 1 : 0));
    if (startsWith(pending, "FWPS", 4) || startsWith(pending, "FWPU", 4))
        return frames::kBootCommandSize;
    if (startsWith(pending, "FWPW", 4) || startsWith(pending, "FWPR", 4))
        return upTo(frames::kProgramFrameSize);
    if (pending[0] == 'M' && available >= 2 && pending[1] <= 1) return upTo(frames::kLcmFrameSize);
    if (available >= 8 && std::equal(frames::kInstrumentSignature.begin(),
                                     frames::kInstrumentSignature.end(), pending.begin() + 5))
        return upTo(DeviceInfoBlock::kSize);
    if (available >= frames::kSettingsFrameSize && pending[0] == 0 &&
        pending[frames::kSettingsFrameSize - 1] == 0)
        return frames::kSettingsFrameSize;
    return available;
}

std::string describeAnswer(const std::string& kind, const Bytes& answer) {
    if (answer.empty()) return "";
    if ((kind == "identify" || kind == "info write-back") && answer.size() >= 16) {
        const bool signed_ = answer[5] == 'Z' && answer[6] == 'K' && answer[7] == 'Q';
        return std::string(signed_ ? "ZKQ" : "no signature") +
               format(", firmware %u.%u", answer[14], answer[15]);
    }
    if (kind == "readout" && answer.size() >= frames::kMeasurementReplyMinSize)
        return format("mode %u, status %u %u", answer[1], answer[2], answer[3]) +
               format(" %u %u, raw %u", answer[4], answer[5],
                      (unsigned{answer[25]} << 8) | answer[26]);
    if (kind == "block read" && answer.size() >= frames::kBlockHeaderSize) {
        const Bytes data(answer.begin() + frames::kBlockReplyDataOffset,
                         answer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                              answer.size(), frames::kBlockReplyDataOffset + 32)));
        return "data " + hexText(data, "");
    }
    if (kind == "lcm stop" && answer.size() >= frames::kLcmReplySize)
        return "calibration " + hexText(Bytes(answer.begin() + 2, answer.begin() + 26), "");
    return "";
}

}  // namespace quno::trace
