#include "firmware/image_loader.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/library_state.h"
#include "platform/file_access.h"

namespace quno {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Changes the held image unless a burn runs; checked under the image's own lock, so a burn
// that took its copy of the image is never followed by a change it did not see.
template <typename Change>
bool changeHeldImage(Instrument& instrument, Change&& change) {
    return instrument.heldImage.update([&](FirmwareImage& held) {
        if (instrument.burnGate.isRunning()) return false;
        change(held);
        return true;
    });
}

// A failed load from the buffer on leaves no image held; the version bytes stay.
int32_t dropHeldImage(Instrument& instrument, int32_t code) {
    const bool dropped = changeHeldImage(instrument, [](FirmwareImage& held) {
        held.buffer.reset();
        held.blockCount = 0;
    });
    return dropped ? code : QUNO_LOAD_BURN_RUNNING;
}

// The load after the argument checks. `fileName` is empty when the caller's name has no
// form the system's file calls take, which is as good as no such file.
int32_t loadNamedImage(Instrument& instrument,
                       const std::optional<platform::NativeFileName>& fileName, int32_t* version1,
                       int32_t* version2) {
    if (instrument.burnGate.isRunning()) return QUNO_LOAD_BURN_RUNNING;
    if (!fileName) return QUNO_LOAD_NO_ATTRIBUTES;

    const std::optional<uint64_t> attributes = platform::fileAttributeSize(*fileName);
    if (!attributes) return QUNO_LOAD_NO_ATTRIBUTES;
    // Byte 14 of the instrument identified last decides how much its boot loader takes.
    const uint8_t bootLoaderByte =
        instrument.deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    const ImageShape shape = imageShape(*attributes, bootLoaderByte);
    if (shape.code != 0) return shape.code;
    const auto size = static_cast<std::size_t>(*attributes);

    // Room for the 0xFF fill as well, so that the parser's fill does not move the bytes.
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(shape.bufferSize);
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return dropHeldImage(instrument, QUNO_LOAD_NO_MEMORY);
    }
    {
        File file(platform::openFileForReading(*fileName));
        if (!file) return dropHeldImage(instrument, QUNO_LOAD_OPEN_FAILED);
        if (std::fread(bytes.data(), 1, size, file.get()) != size)
            return dropHeldImage(instrument, QUNO_LOAD_SHORT_READ);
    }

    ParsedImage parsed = parseImage(std::move(bytes), bootLoaderByte);
    if (parsed.code != 0) return dropHeldImage(instrument, parsed.code);
    const FirmwareImage& image = parsed.image;
    if (!changeHeldImage(instrument, [&](FirmwareImage& held) { held = image; }))
        return QUNO_LOAD_BURN_RUNNING;
    *version1 = image.version1;
    *version2 = image.version2;
    return static_cast<int32_t>(size);
}

}  // namespace

int32_t loadFirmwareImage(Instrument& instrument, const char* fileName, int32_t* version1,
                          int32_t* version2) {
    if (fileName == nullptr || version1 == nullptr || version2 == nullptr)
        return QUNO_LOAD_NULL_ARGUMENT;
    return loadNamedImage(instrument, platform::fileNameFromNarrow(fileName), version1, version2);
}

#if defined(_WIN32)
int32_t loadFirmwareImage(Instrument& instrument, const wchar_t* fileName, int32_t* version1,
                          int32_t* version2) {
    if (fileName == nullptr || version1 == nullptr || version2 == nullptr)
        return QUNO_LOAD_NULL_ARGUMENT;
    return loadNamedImage(instrument, platform::fileNameFromWide(fileName), version1, version2);
}
#endif

}  // namespace quno
