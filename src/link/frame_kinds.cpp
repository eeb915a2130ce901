/*
 * Tells from the leading bytes of a request which kind of frame it is, and puts the details of a
 * frame into short text. A recogniser answers with the frame's full length, kNeedMoreBytes while
 * the bytes so far still fit, or kNotThisKind. recogniseHead applies the recognisers of
 * kFrameKinds to the start of a byte stream, kindOfRequest to one complete request. The text
 * functions read fixed offsets without checking a size, so they need a frame that has been
 * recognised as whole.
 */
#include "link/frame_kinds.h"

#include <algorithm>
#include <cstdio>

namespace quno::frames {

namespace recognisers {

namespace {

// The head against the bytes a request of `length` starts with.
std::size_t startsWith(const uint8_t* head, std::size_t available, const uint8_t* code,
                       std::size_t codeSize, std::size_t length) {
    // Compares no more than has arrived, so a partial code that matches so far yields
    // kNeedMoreBytes, and so does an empty head. Bytes between the code and `length` are counted
    // but not checked.
    if (!std::equal(head, head + std::min(available, codeSize), code)) return kNotThisKind;
    return available < length ? kNeedMoreBytes : length;
}

template <std::size_t N>
std::size_t startsWith(const uint8_t* head, std::size_t available,
                       const std::array<uint8_t, N>& code, std::size_t length) {
    return startsWith(head, available, code.data(), N, length);
}

// Unlike startsWith, this answers kNotThisKind for an empty head and never asks for more.
std::size_t oneByte(const uint8_t* head, std::size_t available, uint8_t code) {
    return available >= 1 && head[0] == code ? 1 : kNotThisKind;
}

// The two bytes are tested as a pair, so the first byte of one tag with the second of the other is
// refused.
bool isTag(uint8_t first, uint8_t second) {
    return (first == kSerialFlash.first && second == kSerialFlash.second) ||
           (first == kMemoryMap.first && second == kMemoryMap.second);
}

// 12 tag op n-1|unit address [data]: every byte told as soon as it has come.
std::size_t blockFrame(const uint8_t* head, std::size_t available, uint8_t operation) {
    if (available < 1 || head[0] != kBlockFrameCode) return kNotThisKind;
    // With only the first tag byte in, either tag is still possible; the pair is settled once the
    // third byte is there.
    if (available >= 2 && head[1] != kSerialFlash.first && head[1] != kMemoryMap.first)
        return kNotThisKind;
    if (available >= 3 && !isTag(head[1], head[2])) return kNotThisKind;
    if (available >= 4 && head[kBlockOperationOffset] != operation) return kNotThisKind;
    // Guards the read of the length byte below. The header's remaining address bytes are covered
    // by the final length test.
    if (available <= kBlockLengthOffset) return kNeedMoreBytes;
    std::size_t length = kBlockHeaderSize;
    if (operation == kBlockWrite) {
        // The byte holds the data count less one: 0 means one data byte and 15 means 16, so a
        // value equal to kBlockPieceMax is already one byte too many. Reads and erases carry no
        // data, and their byte is not checked here.
        if (head[kBlockLengthOffset] >= kBlockPieceMax) return kNotThisKind;
        length += head[kBlockLengthOffset] + 1u;
    }
    return available < length ? kNeedMoreBytes : length;
}

std::size_t lcmFrame(const uint8_t* head, std::size_t available, uint8_t action) {
    if (available < 1 || head[0] != kLcmCode) return kNotThisKind;
    if (available >= 2 && head[1] != action) return kNotThisKind;
    return available < kLcmFrameSize ? kNeedMoreBytes : kLcmFrameSize;
}

// Patterns may use up to three unsigned conversions; arguments the pattern does not use are
// ignored. Longer text is cut to 95 characters.
std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// "QF 0x010000": the memory space and address of a block frame.
std::string blockPlace(const uint8_t* request) {
    const char space[3] = {static_cast<char>(request[kBlockTagOffset]),
                           static_cast<char>(request[kBlockTagOffset + 1]), '\0'};
    // The address is three bytes, highest first: 01 80 00 gives 0x018000.
    const uint8_t* address = request + kBlockAddressOffset;
    return space + format(" 0x%06x",
                          (unsigned{address[0]} << 16) | (unsigned{address[1]} << 8) | address[2]);
}

}  // namespace

std::size_t identify(const uint8_t* head, std::size_t available) {
    return startsWith(head, available, kIdentifyRequest, kIdentifyRequestSize);
}
std::size_t rejection(const uint8_t* head, std::size_t available) {
    return oneByte(head, available, kRejectionByte);
}
std::size_t readout(const uint8_t* head, std::size_t available) {
    return oneByte(head, available, kReadoutRequest);
}
std::size_t blockRead(const uint8_t* head, std::size_t available) {
    return blockFrame(head, available, kBlockRead);
}
std::size_t blockWrite(const uint8_t* head, std::size_t available) {
    return blockFrame(head, available, kBlockWrite);
}
std::size_t blockErase(const uint8_t* head, std::size_t available) {
    return blockFrame(head, available, kBlockErase);
}
std::size_t startProgramming(const uint8_t* head, std::size_t available) {
    return startsWith(head, available, kStartProgrammingCode, kBootCommandSize);
}
std::size_t restart(const uint8_t* head, std::size_t available) {
    return startsWith(head, available, kRestartCode, kBootCommandSize);
}
std::size_t programWrite(const uint8_t* head, std::size_t available) {
    return startsWith(head, available, kProgramWriteCode, kProgramFrameSize);
}
std::size_t programRead(const uint8_t* head, std::size_t available) {
    return startsWith(head, available, kProgramReadCode, kProgramFrameSize);
}
std::size_t lcmStart(const uint8_t* head, std::size_t available) {
    return lcmFrame(head, available, kLcmStart);
}
std::size_t lcmStop(const uint8_t* head, std::size_t available) {
    return lcmFrame(head, available, kLcmStop);
}

// A block that carries the signature: only its eighth byte tells it.
std::size_t infoWriteBack(const uint8_t* head, std::size_t available) {
    constexpr std::size_t at = DeviceInfoBlock::kSignatureOffset;
    // Nothing can be ruled out before the whole signature is in, so until then any bytes at all
    // give kNeedMoreBytes.
    if (available < at + kInstrumentSignature.size()) return kNeedMoreBytes;
    if (!std::equal(kInstrumentSignature.begin(), kInstrumentSignature.end(), head + at))
        return kNotThisKind;
    return available < kInfoBlockSize ? kNeedMoreBytes : kInfoBlockSize;
}

// 00 v1..v6 00.
std::size_t settings(const uint8_t* head, std::size_t available) {
    // The closing zero is the only other check, so a wrong frame that starts with 00 is refused
    // only once kSettingsFrameSize bytes are in. The six values may be anything.
    if (available < 1 || head[0] != 0x00) return kNotThisKind;
    if (available < kSettingsFrameSize) return kNeedMoreBytes;
    return head[kSettingsFrameSize - 1] == 0x00 ? kSettingsFrameSize : kNotThisKind;
}

// Has the parameters of the other text functions, so it can stand wherever one of them is
// expected.
std::string nothing(const uint8_t*, std::size_t) { return ""; }

std::string blockPiece(const uint8_t* request, std::size_t) {
    return blockPlace(request) + format(" +%u", request[kBlockLengthOffset] + 1u);
}

std::string eraseUnit(const uint8_t* request, std::size_t) {
    const uint8_t unit = request[kBlockLengthOffset];
    // In an erase, the byte that holds the count in a write holds the unit code. blockFrame lets
    // any code through, so an unknown one is shown in hex.
    return blockPlace(request) + (unit == kEraseUnit32K.code  ? " 32 KiB"
                                  : unit == kEraseUnit4K.code ? " 4 KiB"
                                                              : format(" unit 0x%02x", unit));
}

std::string programOffset(const uint8_t* request, std::size_t) {
    const uint8_t* offset = request + kProgramOffsetOffset;
    // High byte first: 12 34 gives "offset 0x1234".
    return format("offset 0x%04x", (unsigned{offset[0]} << 8) | offset[1]);
}

std::string infoVersion(const uint8_t* request, std::size_t) {
    return format("version %u.%u", request[DeviceInfoBlock::kFirmwareVersion1Offset],
                  request[DeviceInfoBlock::kFirmwareVersion2Offset]);
}

std::string settingValues(const uint8_t* request, std::size_t) {
    // Two calls because format takes three numbers at most; the second pattern starts with the
    // space that joins them.
    return format("%u %u %u", request[1], request[2], request[3]) +
           format(" %u %u %u", request[4], request[5], request[6]);
}

}  // namespace recognisers

const FrameKind* recogniseHead(const uint8_t* pending, std::size_t available, std::size_t& length) {
    for (const FrameKind& kind : kFrameKinds) {
        length = kind.recognise(pending, available);
        // kNeedMoreBytes ends the search too, so the order of kFrameKinds matters: a kind that is
        // still undecided hides those after it. A caller must therefore look at `length` even when
        // a kind is returned.
        if (length != kNotThisKind) return &kind;
    }
    return nullptr;
}

const FrameKind* kindOfRequest(const uint8_t* request, std::size_t size) {
    if (size == 0) return nullptr;
    // Every kind is asked: an information block may start like a shorter request.
    for (const FrameKind& kind : kFrameKinds)
        if (kind.recognise(request, size) == size) return &kind;
    return nullptr;
}

const FrameKind* kindNamed(const std::string& name) {
    // The name must match in full, letter case included; an unknown one gives nullptr.
    for (const FrameKind& kind : kFrameKinds)
        if (name == kind.name) return &kind;
    return nullptr;
}

}  // namespace quno::frames
