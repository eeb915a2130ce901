#include "firmware/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "core/library_state.h"
#include "firmware/held_image.h"
#include "link/frames.h"

namespace quno {

namespace {

constexpr uint32_t kBlockSize = 32;
// The record's marker, 0xFFAA5512 little-endian, and where its fields lie.
constexpr uint8_t kMarker[4] = {0x12, 0x55, 0xAA, 0xFF};
constexpr uint32_t kSignatureOffset = kIdentityRecordOffset + 5;
constexpr uint32_t kVersion1Offset = kIdentityRecordOffset + 14;
constexpr uint32_t kVersion2Offset = kIdentityRecordOffset + 15;

// The file's size as its attributes give it, without reading the file. A directory or a
// device exists but has no file size: 0, which the bounds then refuse.
std::optional<uint64_t> attributeSize(const char* fileName) {
    std::error_code error;
    const std::filesystem::path path(fileName);
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return std::nullopt;
    if (!std::filesystem::is_regular_file(status)) return 0;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return static_cast<uint64_t>(size);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool identityMatches(const std::vector<uint8_t>& image) {
    const uint8_t* record = image.data() + kIdentityRecordOffset;
    if (!std::equal(std::begin(kMarker), std::end(kMarker), record)) return false;
    return std::equal(frames::kInstrumentSignature.begin(), frames::kInstrumentSignature.end(),
                      image.data() + kSignatureOffset);
}

// Changes the held image unless a burn runs; checked under the image's own lock, so a burn
// that took its copy of the image is never followed by a change it did not see.
template <typename Change>
bool changeHeldImage(Change&& change) {
    return heldImage().update([&](FirmwareImage& held) {
        if (state().burnGate.isRunning()) return false;
        change(held);
        return true;
    });
}

// A failed load from the buffer on leaves no image held; the version bytes stay.
int32_t dropHeldImage(int32_t code) {
    const bool dropped = changeHeldImage([](FirmwareImage& held) {
        held.buffer.reset();
        held.blockCount = 0;
    });
    return dropped ? code : QUNO_LOAD_BURN_RUNNING;
}

}  // namespace

int32_t loadFirmwareImage(const char* fileName, int32_t* version1, int32_t* version2) {
    if (fileName == nullptr || version1 == nullptr || version2 == nullptr)
        return QUNO_LOAD_NULL_ARGUMENT;
    if (state().burnGate.isRunning()) return QUNO_LOAD_BURN_RUNNING;

    const std::optional<uint64_t> attributes = attributeSize(fileName);
    if (!attributes) return QUNO_LOAD_NO_ATTRIBUTES;
    // Only the low 32 bits of a larger size would go on, and they would load a wrong image;
    // a size of 2 GiB or more would come back as a negative result that reads as a code.
    if (*attributes > static_cast<uint64_t>(INT32_MAX)) return QUNO_LOAD_SIZE_OUT_OF_BOUNDS;
    const uint32_t size = static_cast<uint32_t>(*attributes);
    if (size < kMinimumImageSize) return QUNO_LOAD_SIZE_OUT_OF_BOUNDS;

    // Byte 14 of the instrument identified last decides how much its boot loader takes.
    const uint8_t instrumentVersion =
        state().deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    const bool newBootLoader = instrumentVersion >= kNewBootLoaderVersion;
    if (!newBootLoader && size > kOldBootLoaderMaximumSize) return QUNO_LOAD_SIZE_OUT_OF_BOUNDS;

    // An old boot loader takes whole blocks only: the size mod 32 tail is loaded but never
    // burned. A new one gets the last part block filled up with 0xFF.
    const uint64_t blockCount =
        newBootLoader ? (uint64_t{size} + kBlockSize - 1) / kBlockSize : size / kBlockSize;
    const std::size_t bufferSize =
        newBootLoader ? static_cast<std::size_t>(blockCount * kBlockSize) : size;

    std::shared_ptr<std::vector<uint8_t>> buffer;
    try {
        buffer = std::make_shared<std::vector<uint8_t>>(bufferSize, uint8_t{0xFF});
    } catch (const std::bad_alloc&) {
        return dropHeldImage(QUNO_LOAD_NO_MEMORY);
    }

    {
        File file(std::fopen(fileName, "rb"));
        if (!file) return dropHeldImage(QUNO_LOAD_OPEN_FAILED);
        if (std::fread(buffer->data(), 1, size, file.get()) != size)
            return dropHeldImage(QUNO_LOAD_SHORT_READ);
    }
    if (!identityMatches(*buffer)) return dropHeldImage(QUNO_LOAD_IDENTITY_MISMATCH);

    FirmwareImage image;
    image.blockCount = static_cast<int32_t>(blockCount);
    image.version1 = (*buffer)[kVersion1Offset];
    image.version2 = (*buffer)[kVersion2Offset];
    image.buffer = std::move(buffer);
    if (!changeHeldImage([&](FirmwareImage& held) { held = image; })) return QUNO_LOAD_BURN_RUNNING;
    *version1 = image.version1;
    *version2 = image.version2;
    return static_cast<int32_t>(size);
}

}  // namespace quno
