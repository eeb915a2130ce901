// libFuzzer target for the firmware image parser: any file bytes and sizes, valid and broken
// identity records, either boot loader of the instrument. After every parse it checks what the
// parser promises: the result, the image and the 0xFF fill; and the shape it gives any size
// up to 2^64, without a file of that size.
//
// Input: byte 0 is the instrument's firmware version byte 14; byte 1 picks the shape. With
// bit 0 of byte 1 set, the rest of the input is the file as it stands. Otherwise bits 1-2
// choose where its size lies: near the smallest image, near the old boot loader's bound
// (1 MiB), near the new one's (0x1F0000), or anywhere from below the smallest to past the
// new bound; bytes 2-4 choose the size there. A valid image of that size is made, and the
// remaining bytes overwrite the identity record and then the file's end: valid and broken
// records alike. The first eight bytes, read as a number, are a size for the shape alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/image_parser.h"
#include "support/image_bytes.h"

namespace {

constexpr std::size_t kRecord = 0x7DC0;

void require(bool condition) {
    if (!condition) std::abort();
}

std::size_t templatedSize(const uint8_t* data, std::size_t size) {
    const unsigned selector = size > 4 ? (data[2] << 16 | data[3] << 8 | data[4]) : 0;
    const unsigned where = size > 1 ? (data[1] >> 1) & 3 : 0;
    const std::size_t smallest = quno::kMinimumImageSize;
    switch (where) {
        case 0: return smallest - 64 + selector % 0x400;
        case 1: return quno::kOldBootLoaderMaximumSize - 64 + selector % 128;
        case 2: return quno::kNewBootLoaderMaximumSize - 64 + selector % 128;
        default:
            return smallest - 64 + selector % (quno::kNewBootLoaderMaximumSize + 128 - smallest);
    }
}

std::vector<uint8_t> templatedFile(const uint8_t* data, std::size_t size) {
    const std::size_t fileSize = templatedSize(data, size);
    std::vector<uint8_t> file = quno::testing::makeImageBytes(fileSize);

    std::size_t next = 5;
    for (std::size_t i = 0; next < size && i < 32 && kRecord + i < fileSize; ++i)
        file[kRecord + i] = data[next++];
    for (std::size_t i = 0; next < size && i < fileSize; ++i) file[fileSize - 1 - i] = data[next++];
    return file;
}

bool recordMatches(const std::vector<uint8_t>& file) {
    if (file.size() < quno::kMinimumImageSize) return false;
    const uint8_t expected[] = {0x12, 0x55, 0xAA, 0xFF};
    return std::equal(std::begin(expected), std::end(expected), file.begin() + kRecord) &&
           file[kRecord + 5] == 'Z' && file[kRecord + 6] == 'K' && file[kRecord + 7] == 'Q';
}

// The shape of a file of `fileSize` bytes, which need not exist: sizes past any file made
// here, up to those the result could not carry.
void checkShape(uint64_t fileSize, uint8_t instrumentVersion) {
    using namespace quno;
    const ImageShape shape = imageShape(fileSize, instrumentVersion);
    const bool newBootLoader = instrumentVersion >= kNewBootLoaderVersion;
    const uint64_t bound = newBootLoader ? kNewBootLoaderMaximumSize : kOldBootLoaderMaximumSize;
    if (fileSize < kMinimumImageSize || fileSize > bound) {
        require(shape.code == QUNO_LOAD_SIZE_OUT_OF_BOUNDS);
        require(shape.blockCount == 0 && shape.bufferSize == 0);
        return;
    }
    const uint64_t blocks = newBootLoader ? (fileSize + 31) / 32 : fileSize / 32;
    require(shape.code == 0 && static_cast<uint64_t>(shape.blockCount) == blocks);
    require(shape.bufferSize == (newBootLoader ? blocks * 32 : fileSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quno;
    const uint8_t instrumentVersion = size > 0 ? data[0] : 0;
    const bool raw = size > 1 && (data[1] & 1);
    const std::vector<uint8_t> file =
        raw ? std::vector<uint8_t>(data + 2, data + size) : templatedFile(data, size);

    if (size >= 8) {
        uint64_t number = 0;
        for (std::size_t i = 0; i < 8; ++i) number |= uint64_t{data[i]} << (8 * i);
        checkShape(number, instrumentVersion);
        checkShape(number % (uint64_t{1} << 22), instrumentVersion);  // 4 MiB: past both bounds
    }
    checkShape(file.size(), instrumentVersion);

    const ParsedImage parsed = parseImage(file, instrumentVersion);
    const int32_t result = parsed.code == 0 ? static_cast<int32_t>(file.size()) : parsed.code;
    const FirmwareImage& after = parsed.image;

    const bool newBootLoader = instrumentVersion >= kNewBootLoaderVersion;
    const bool sizeOk =
        file.size() >= kMinimumImageSize &&
        file.size() <= (newBootLoader ? kNewBootLoaderMaximumSize : kOldBootLoaderMaximumSize);
    if (!sizeOk) {
        require(result == QUNO_LOAD_SIZE_OUT_OF_BOUNDS);
        require(after.buffer == nullptr && after.blockCount == 0);
        return 0;
    }
    if (!recordMatches(file)) {
        require(result == QUNO_LOAD_IDENTITY_MISMATCH);
        require(after.buffer == nullptr && after.blockCount == 0);
        return 0;
    }
    require(result == static_cast<int32_t>(file.size()));
    const std::size_t blocks = newBootLoader ? (file.size() + 31) / 32 : file.size() / 32;
    require(after.blockCount == static_cast<int32_t>(blocks));
    require(after.buffer != nullptr);
    const std::vector<uint8_t>& buffer = *after.buffer;
    require(buffer.size() == std::max(file.size(), blocks * 32));
    require(std::equal(file.begin(), file.end(), buffer.begin()));
    require(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(file.size()), buffer.end(),
                        [](uint8_t b) { return b == 0xFF; }));
    require(after.version1 == file[kRecord + 14] && after.version2 == file[kRecord + 15]);
    return 0;
}
