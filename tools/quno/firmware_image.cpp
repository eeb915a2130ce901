// A firmware image file as `quno firmware` takes it: looked at before any instrument is
// asked, loaded into one, and told as the library plans its burn there.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "exit_codes.h"
#include "firmware_steps.h"
#include "identity.h"
#include "image_record.h"

namespace quno::cli {

namespace {

// What a file name names, looked at the way the loader opens it: the name's bytes as they
// are (on Windows in the ANSI code page), so that no conversion of the name can fail.
struct FileKind {
    enum { Missing, Directory, Regular, Other } kind = Missing;
    uint64_t size = 0;
};

FileKind lookAt(const std::string& file) {
    FileKind found;
#if defined(_WIN32)
    struct _stat64 status {};
    if (_stat64(file.c_str(), &status) != 0) return found;
    const auto mode = status.st_mode;
    found.kind = (mode & _S_IFMT) == _S_IFDIR   ? FileKind::Directory
                 : (mode & _S_IFMT) == _S_IFREG ? FileKind::Regular
                                                : FileKind::Other;
#else
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return found;
    found.kind = S_ISDIR(status.st_mode)   ? FileKind::Directory
                 : S_ISREG(status.st_mode) ? FileKind::Regular
                                           : FileKind::Other;
#endif
    found.size = static_cast<uint64_t>(status.st_size);
    return found;
}

// The loader takes a file by name; what is no regular file is refused before it is asked.
void checkIsImageFile(const std::string& file) {
    if (file == "-")
        throw CommandError(ExitCode::Usage, "a firmware image must be named as a file, not '-'");
    const FileKind found = lookAt(file);
    if (found.kind == FileKind::Missing)
        throw CommandError(ExitCode::FileError, file + " does not exist or cannot be looked at (" +
                                                    std::strerror(errno) + ")");
    if (found.kind == FileKind::Directory)
        throw CommandError(ExitCode::FileError,
                           file + " is a directory, not a firmware image file");
    if (found.kind != FileKind::Regular)
        throw CommandError(
            ExitCode::FileError,
            file + " is not a regular file (a device or a pipe), so it holds no firmware image");
}

// The load's refusal in the library's words, with the file and what bears on the refusal:
// the system's reason for an open that failed, the file's size and the instrument's firmware
// for a size out of bounds. The exit code is the result's own (tools/common/code_texts.h).
[[noreturn]] void failLoad(int32_t code, const std::string& file, uint8_t firmware1) {
    const int openError = errno;  // the loader's, before anything here can change it
    const ExitCode exit = tool::loadCodeText(code).exit;
    const std::string why = tool::loadCodeMessage(code);
    if (code == QUNO_LOAD_IDENTITY_MISMATCH) throw CommandError(exit, file + " is " + why);
    std::string facts;
    if (code == QUNO_LOAD_OPEN_FAILED) facts = std::string(" (") + std::strerror(openError) + ")";
    const FileKind found = lookAt(file);
    if (code == QUNO_LOAD_SIZE_OUT_OF_BOUNDS && found.kind == FileKind::Regular)
        facts = " (" + std::to_string(found.size) + " bytes; the instrument runs firmware " +
                std::to_string(firmware1) + ".x)";
    throw CommandError(exit, "cannot load " + file + ": " + why + facts);
}

constexpr uint32_t kLargestImage = QUNO_IMAGE_MAX_SIZE;

}  // namespace

// What the file alone tells, found out before any instrument is asked: it is a regular file
// that can be read, of a size some instrument takes, with the identity record in place.
LoadedImage examineImageFile(const std::string& file) {
    checkIsImageFile(file);
    LoadedImage image;
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    if (opened == nullptr)
        throw CommandError(ExitCode::FileError,
                           "cannot open " + file + " for reading: " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    std::size_t n;
    while (bytes.size() <= kLargestImage && (n = std::fread(chunk, 1, sizeof chunk, opened)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool readFailed = std::ferror(opened) != 0;
    const int readError = errno;
    std::fclose(opened);
    if (readFailed)
        throw CommandError(ExitCode::FileError,
                           "cannot read " + file + ": " + std::strerror(readError));
    if (bytes.size() < QUNO_IMAGE_MIN_SIZE)
        throw CommandError(ExitCode::ImageRejected,
                           file + " is too small to be a firmware image (" +
                               std::to_string(bytes.size()) + " bytes, at least " +
                               std::to_string(QUNO_IMAGE_MIN_SIZE) + ")");
    if (bytes.size() > kLargestImage)
        throw CommandError(ExitCode::ImageRejected,
                           file + " is too large: no instrument takes more than " +
                               std::to_string(kLargestImage) +
                               " bytes (32 KiB, the rest in flash region 3)");
    image.size = static_cast<uint32_t>(bytes.size());
    const std::optional<tool::ImageVersion> version = tool::imageRecordVersion(bytes);
    if (!version) failLoad(QUNO_LOAD_IDENTITY_MISMATCH, file, 0);
    image.version1 = version->version1;
    image.version2 = version->version2;
    return image;
}

void loadImage(QUNOInstrument* instrument, const std::string& file, LoadedImage& image) {
    const Identity identity = identityOf(instrument);
    image.instrumentFirmware = identity.firmware1;
    image.instrumentFirmware2 = identity.firmware2;
    const QUNOStatus status =
        QUNOInstrumentLoadBinFile(instrument, file.c_str(), &image.version1, &image.version2);
    if (status != QUNO_STATUS_OK) failLoad(status, file, image.instrumentFirmware);
    // The loader takes the file whole, as large as it is now.
    const FileKind loaded = lookAt(file);
    if (loaded.kind == FileKind::Regular) image.size = static_cast<uint32_t>(loaded.size);
    image.plan = QUNOBurnPlan{};
    image.plan.size = sizeof image.plan;
    const QUNOStatus planned = QUNOInstrumentGetBurnPlan(instrument, &image.plan);
    if (planned != QUNO_STATUS_OK) throw statusFailure(planned, "planning the burn of " + file);
    image.connected = true;
}

std::string versionText(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

const char* procedureName(const LoadedImage& image) {
    return image.largeImage() ? "large image" : "boot loader";
}

Json imageJson(const std::string& file, const LoadedImage& image) {
    Json json = Json::object();
    json["file"] = file;
    json["size"] = image.size;
    json["version"] = {image.version1, image.version2};
    json["instrument_firmware"] =
        image.connected ? Json{image.instrumentFirmware, image.instrumentFirmware2} : Json();
    // How many blocks and which procedure depend on the instrument's boot loader.
    json["blocks"] = image.connected ? Json(image.plan.blocks) : Json();
    json["procedure"] = image.connected ? Json(procedureName(image)) : Json();
    if (image.connected) {
        json["unburned_tail"] = image.plan.unburnedTail;
        json["flash_region_3_bytes"] = image.plan.flashBytes;
    }
    return json;
}

std::string tailWarning(const LoadedImage& image) {
    return "warning: the last " + std::to_string(image.plan.unburnedTail) +
           " bytes of the file fill no whole 32-byte block and will not be burned";
}

// The file's bytes past the first 32 KiB, which a large-image burn puts in flash region 3
// (its last block filled up with 0xFF).
std::string region3Text(const LoadedImage& image) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "flash region 3 (from 0x%06X) is rewritten with the image's %u bytes past 32 "
                  "KiB",
                  image.connected ? image.plan.flashAddress : QUNO_FLASH_REGION3_BASE,
                  image.size - QUNO_LARGE_IMAGE_THRESHOLD);
    return text;
}

}  // namespace quno::cli
