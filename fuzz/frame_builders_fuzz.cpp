// libFuzzer target for the frame builders against the table of frame kinds: each frame the
// library can build, from fuzzed fields, is named by the table as the kind it was built as,
// within that kind's sizes, and described with the very fields it was built from. The table
// also ends it where it ends: followed by more bytes it is still claimed whole, and no part of
// it is taken for a whole request. The fields are checked in the frame's bytes too.
//
// Input: byte 0 picks the builder, the rest are its fields (FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/frame_kinds.h"
#include "link/frames.h"
#include "trace/reading/frame_kinds.h"

namespace {

using namespace quno;
using namespace quno::frames;

void require(bool condition) {
    if (!condition) std::abort();
}

std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// A frame as built and what it was built as: its kind (none for a frame no kind takes) and
// the account of its fields that kind gives.
struct Built {
    std::vector<uint8_t> bytes;
    const FrameKind* kind;
    std::string detail;
};

template <typename Bytes>
std::vector<uint8_t> bytesOf(const Bytes& frame, std::size_t size) {
    return std::vector<uint8_t>(frame.data(), frame.data() + size);
}

// The two memory spaces, or (rarely) any two bytes: a tag no kind takes.
MemorySpaceTag tagOf(FuzzedDataProvider& fields, bool& known) {
    const uint8_t pick = fields.ConsumeIntegral<uint8_t>();
    MemorySpaceTag tag = pick & 1 ? kMemoryMap : kSerialFlash;
    if (pick >= 0xF0) tag = {fields.ConsumeIntegral<uint8_t>(), fields.ConsumeIntegral<uint8_t>()};
    known = (tag.first == kSerialFlash.first && tag.second == kSerialFlash.second) ||
            (tag.first == kMemoryMap.first && tag.second == kMemoryMap.second);
    return tag;
}

// "QF 0x010000": the tag and the 24 bits of the address that go out.
std::string placeOf(MemorySpaceTag tag, uint32_t address) {
    const char space[3] = {static_cast<char>(tag.first), static_cast<char>(tag.second), '\0'};
    return space + format(" 0x%06x", address & (kAddressSpaceSize - 1));
}

template <std::size_t N>
std::array<uint8_t, N> bytesFrom(FuzzedDataProvider& fields) {
    std::array<uint8_t, N> bytes{};
    const std::vector<uint8_t> taken = fields.ConsumeBytes<uint8_t>(N);
    std::copy(taken.begin(), taken.end(), bytes.begin());
    return bytes;
}

Built blockFrame(FuzzedDataProvider& fields, KindId id) {
    bool known = false;
    const MemorySpaceTag tag = tagOf(fields, known);
    const uint32_t address = fields.ConsumeIntegral<uint32_t>();
    const auto count = fields.ConsumeIntegral<std::size_t>();
    const std::size_t piece = std::clamp<std::size_t>(count, 1, kBlockPieceMax);
    const FrameKind* kind = known ? &frameKind(id) : nullptr;
    if (id == KindId::BlockRead) {
        const BlockFrame frame = blockReadFrame(tag, address, count);
        require(frame.size == kBlockHeaderSize);
        return {bytesOf(frame, frame.size), kind,
                placeOf(tag, address) + format(" +%u", static_cast<unsigned>(piece))};
    }
    if (id == KindId::BlockWrite) {
        const auto data = bytesFrom<kBlockPieceMax>(fields);
        const BlockFrame frame = blockWriteFrame(tag, address, data.data(), count);
        require(frame.size == kBlockHeaderSize + piece);
        require(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(piece),
                           frame.bytes.begin() + kBlockHeaderSize));
        return {bytesOf(frame, frame.size), kind,
                placeOf(tag, address) + format(" +%u", static_cast<unsigned>(piece))};
    }
    // An erase unit the library has, or one of any code.
    const uint8_t pick = fields.ConsumeIntegral<uint8_t>();
    EraseUnit unit = pick & 1 ? kEraseUnit32K : kEraseUnit4K;
    if (pick >= 0xF0) unit.code = fields.ConsumeIntegral<uint8_t>();
    const BlockFrame frame = blockEraseFrame(tag, address, unit);
    require(frame.size == kBlockHeaderSize && frame.bytes[kBlockLengthOffset] == unit.code);
    const std::string size = unit.code == kEraseUnit4K.code    ? " 4 KiB"
                             : unit.code == kEraseUnit32K.code ? " 32 KiB"
                                                               : format(" unit 0x%02x", unit.code);
    return {bytesOf(frame, frame.size), kind, placeOf(tag, address) + size};
}

Built programFrame(FuzzedDataProvider& fields, KindId id) {
    const uint32_t index = fields.ConsumeIntegral<uint32_t>();
    const std::string offset = format("offset 0x%04x", (index * kProgramBlockSize) & 0xFFFFu);
    const auto block = bytesFrom<kProgramBlockSize>(fields);
    const ProgramFrame frame = id == KindId::ProgramWrite ? programWriteFrame(index, block.data())
                                                          : programReadFrame(index);
    const std::array<uint8_t, kProgramBlockSize> zeros{};
    require(programReplyMatches(frame, id == KindId::ProgramWrite ? block.data() : zeros.data()));
    return {bytesOf(frame, frame.size()), &frameKind(id), offset};
}

Built infoWriteBack(FuzzedDataProvider& fields) {
    DeviceInfoBlock identified;
    identified.bytes = bytesFrom<DeviceInfoBlock::kSize>(fields);
    // The library writes back only a block that carries the signature; most do here.
    if (fields.ConsumeIntegral<uint8_t>() < 0xF0)
        std::copy(kInstrumentSignature.begin(), kInstrumentSignature.end(),
                  identified.bytes.begin() + DeviceInfoBlock::kSignatureOffset);
    const uint8_t version1 = fields.ConsumeIntegral<uint8_t>();
    const uint8_t version2 = fields.ConsumeIntegral<uint8_t>();
    const DeviceInfoBlock back = infoBlockWriteBack(identified, version1, version2);
    const FrameKind* kind =
        hasInstrumentSignature(back) ? &frameKind(KindId::InfoWriteBack) : nullptr;
    return {bytesOf(back.bytes, back.bytes.size()), kind,
            format("version %u.%u", version1, version2)};
}

Built settings(FuzzedDataProvider& fields) {
    int32_t values[6];
    for (int32_t& value : values) value = fields.ConsumeIntegral<int32_t>();
    const SettingsFrame frame =
        settingsFrame(values[0], values[1], values[2], values[3], values[4], values[5]);
    const auto low = [&values](int i) { return static_cast<unsigned>(values[i]) & 0xFFu; };
    return {
        bytesOf(frame, frame.size()), &frameKind(KindId::Settings),
        format("%u %u %u", low(0), low(1), low(2)) + format(" %u %u %u", low(3), low(4), low(5))};
}

Built build(FuzzedDataProvider& fields) {
    const uint8_t one[] = {kRejectionByte, kReadoutRequest};
    switch (fields.ConsumeIntegralInRange<int>(0, 13)) {
        case 0:
            return {bytesOf(identifyRequest(), kIdentifyRequestSize), &frameKind(KindId::Identify),
                    ""};
        case 1: return {{one[0]}, &frameKind(KindId::Rejection), ""};
        case 2: return {{one[1]}, &frameKind(KindId::Readout), ""};
        case 3: return blockFrame(fields, KindId::BlockRead);
        case 4: return blockFrame(fields, KindId::BlockWrite);
        case 5: return blockFrame(fields, KindId::BlockErase);
        case 6:
            return {bytesOf(startProgrammingCommand(), kBootCommandSize),
                    &frameKind(KindId::StartProgramming), ""};
        case 7:
            return {bytesOf(restartCommand(), kBootCommandSize), &frameKind(KindId::Restart), ""};
        case 8: return programFrame(fields, KindId::ProgramWrite);
        case 9: return programFrame(fields, KindId::ProgramRead);
        case 10: return {bytesOf(lcmFrame(true), kLcmFrameSize), &frameKind(KindId::LcmStart), ""};
        case 11: return {bytesOf(lcmFrame(false), kLcmFrameSize), &frameKind(KindId::LcmStop), ""};
        case 12: return infoWriteBack(fields);
        default: return settings(fields);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider fields(data, size);
    const Built built = build(fields);
    const std::vector<uint8_t>& frame = built.bytes;

    // The whole frame: its kind, its sizes, its fields; the trace reader's account alike.
    const FrameKind* kind = kindOfRequest(frame.data(), frame.size());
    require(kind == built.kind);
    const quno::trace::FrameKind told = quno::trace::requestKind(frame);
    if (kind == nullptr) {
        require(told.kind == "raw");
        return 0;
    }
    require(kindNamed(kind->name) == kind && &frameKind(kind->id) == kind);
    require(frame.size() >= kind->requestMin && frame.size() <= kind->requestMax);
    require(kind->describe(frame.data(), frame.size()) == built.detail);
    require(told.kind == kind->name && told.detail == built.detail);

    // In a stream. A written-back information block is told only whole (its kind comes last,
    // since its first bytes may be those of any other request).
    if (kind->id == KindId::InfoWriteBack) return 0;
    std::vector<uint8_t> stream = frame;
    const std::vector<uint8_t> next = fields.ConsumeRemainingBytes<uint8_t>();
    stream.insert(stream.end(), next.begin(), next.end());
    stream.push_back(kReadoutRequest);
    std::size_t length = kNotThisKind;
    require(recogniseHead(stream.data(), stream.size(), length) == kind && length == frame.size());
    require(quno::trace::headRequestLength(stream) == frame.size());
    // Each part on its own, so that a byte read past it is seen (AddressSanitizer).
    for (std::size_t n = 1; n < frame.size(); ++n) {
        const std::vector<uint8_t> part(frame.begin(),
                                        frame.begin() + static_cast<std::ptrdiff_t>(n));
        const FrameKind* head = recogniseHead(part.data(), part.size(), length);
        require(head != nullptr && length == kNeedMoreBytes);
    }
    return 0;
}
