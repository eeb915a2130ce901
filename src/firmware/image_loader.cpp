#include "firmware/image_loader.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "core/library_state.h"
#include "firmware/held_image.h"

namespace quno {

namespace {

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
    // Byte 14 of the instrument identified last decides how much its boot loader takes.
    const uint8_t bootLoaderByte =
        state().deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    const ImageShape shape = imageShape(*attributes, bootLoaderByte);
    if (shape.code != 0) return shape.code;
    const auto size = static_cast<std::size_t>(*attributes);

    // Room for the 0xFF fill as well, so that the parser's fill does not move the bytes.
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(shape.bufferSize);
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return dropHeldImage(QUNO_LOAD_NO_MEMORY);
    }
    {
        File file(std::fopen(fileName, "rb"));
        if (!file) return dropHeldImage(QUNO_LOAD_OPEN_FAILED);
        if (std::fread(bytes.data(), 1, size, file.get()) != size)
            return dropHeldImage(QUNO_LOAD_SHORT_READ);
    }

    ParsedImage parsed = parseImage(std::move(bytes), bootLoaderByte);
    if (parsed.code != 0) return dropHeldImage(parsed.code);
    const FirmwareImage& image = parsed.image;
    if (!changeHeldImage([&](FirmwareImage& held) { held = image; })) return QUNO_LOAD_BURN_RUNNING;
    *version1 = image.version1;
    *version2 = image.version2;
    return static_cast<int32_t>(size);
}

}  // namespace quno
