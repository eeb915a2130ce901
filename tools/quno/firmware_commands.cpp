// quno firmware info|burn: loading a firmware image and burning it into the instrument.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

#include "burn_plan.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "code_texts.h"
#include "firmware_steps.h"
#include "identity.h"
#include "image_record.h"
#include "progress.h"
#include "quno_sdk.h"
#include "terminal.h"

namespace quno::cli {

namespace {

constexpr uint32_t kMinimumImageSize = QUNO_IMAGE_MIN_SIZE;
constexpr uint32_t kLowerPartSize = QUNO_LARGE_IMAGE_THRESHOLD;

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

// The load's refusal in words that name the file and, where it helps, its size; the exit code
// is the code's own (tools/common/code_texts.h).
[[noreturn]] void failLoad(int32_t code, const std::string& file, uint8_t firmware1) {
    const int openError = errno;  // the loader's, before anything here can change it
    const ExitCode exit = tool::loadCodeText(code).exit;
    switch (code) {
        case QUNO_LOAD_OPEN_FAILED:
            throw CommandError(exit,
                               "cannot open " + file + " for reading: " + std::strerror(openError));
        case QUNO_LOAD_NO_ATTRIBUTES:
            throw CommandError(exit, file + " does not exist or cannot be looked at");
        case QUNO_LOAD_SIZE_OUT_OF_BOUNDS: {
            const FileKind found = lookAt(file);
            const bool known = found.kind == FileKind::Regular;
            const uint64_t size = found.size;
            if (known && size < kMinimumImageSize)
                throw CommandError(exit, file + " is too small to be a firmware image (" +
                                             std::to_string(size) + " bytes, at least " +
                                             std::to_string(kMinimumImageSize) + ")");
            if (known && size > QUNO_OLD_BOOT_LOADER_MAX_SIZE &&
                firmware1 < QUNO_NEW_BOOT_LOADER_FIRMWARE)
                throw CommandError(exit, file + " is larger than 1 MiB, which firmware " +
                                             std::to_string(firmware1) + ".x cannot take");
            if (known && size > QUNO_IMAGE_MAX_SIZE)
                throw CommandError(exit, file +
                                             " is too large: its part past 32 KiB would not fit "
                                             "flash region 3");
            throw CommandError(exit, file + " is too large to load (2 GiB or more)");
        }
        case QUNO_LOAD_NO_MEMORY: throw CommandError(exit, "not enough memory to load " + file);
        case QUNO_LOAD_SHORT_READ: throw CommandError(exit, file + " could not be read in full");
        case QUNO_LOAD_IDENTITY_MISMATCH:
            throw CommandError(exit, file + " is " + tool::loadCodeMessage(code));
        case QUNO_LOAD_BURN_RUNNING: throw CommandError(exit, tool::loadCodeMessage(code));
        default:
            throw CommandError(exit, file + " was refused (code " + std::to_string(code) + ")");
    }
}

}  // namespace

// The largest image any instrument takes: its first 32 KiB, the rest in flash region 3.
uint64_t largestImage() { return uint64_t{kLowerPartSize} + upperPartRoom(); }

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
    while (bytes.size() <= largestImage() && (n = std::fread(chunk, 1, sizeof chunk, opened)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool readFailed = std::ferror(opened) != 0;
    const int readError = errno;
    std::fclose(opened);
    if (readFailed)
        throw CommandError(ExitCode::FileError,
                           "cannot read " + file + ": " + std::strerror(readError));
    if (bytes.size() < kMinimumImageSize)
        throw CommandError(ExitCode::ImageRejected,
                           file + " is too small to be a firmware image (" +
                               std::to_string(bytes.size()) + " bytes, at least " +
                               std::to_string(kMinimumImageSize) + ")");
    if (bytes.size() > largestImage())
        throw CommandError(ExitCode::ImageRejected,
                           file + " is too large: no instrument takes more than " +
                               std::to_string(largestImage()) +
                               " bytes (32 KiB, the rest in flash region 3)");
    image.size = static_cast<uint32_t>(bytes.size());
    const std::optional<tool::ImageVersion> version = tool::imageRecordVersion(bytes);
    if (!version) failLoad(QUNO_LOAD_IDENTITY_MISMATCH, file, 0);
    image.version1 = version->version1;
    image.version2 = version->version2;
    image.plan = planBurn(image.size, QUNO_NEW_BOOT_LOADER_FIRMWARE);
    return image;
}

// Connected: reads the instrument's version byte 14 (which decides the size rules), then loads.
void loadImage(QUNOInstrument* instrument, const std::string& file, LoadedImage& image) {
    const Identity identity = askIdentity(instrument);
    image.connected = true;
    image.instrumentFirmware = identity.firmware1;
    image.instrumentFirmware2 = identity.firmware2;
    const QUNOStatus status =
        QUNOInstrumentLoadBinFile(instrument, file.c_str(), &image.version1, &image.version2);
    if (status != QUNO_STATUS_OK) failLoad(status, file, image.instrumentFirmware);
    // The loader takes the file whole, as large as it is now.
    const FileKind loaded = lookAt(file);
    if (loaded.kind == FileKind::Regular) image.size = static_cast<uint32_t>(loaded.size);
    image.plan = planBurn(image.size, image.instrumentFirmware);
    if (!image.plan.upperFits)
        throw CommandError(ExitCode::ImageRejected,
                           file + " is too large: its last " +
                               std::to_string(image.plan.upperBytes) +
                               " bytes would go into flash region 3, which holds " +
                               std::to_string(upperPartRoom()));
}

std::string versionText(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

Json imageJson(const std::string& file, const LoadedImage& image) {
    Json json = Json::object();
    json["file"] = file;
    json["size"] = image.size;
    json["version"] = {image.version1, image.version2};
    json["instrument_firmware"] =
        image.connected ? Json{image.instrumentFirmware, image.instrumentFirmware2} : Json();
    if (image.connected) {
        json["blocks"] = image.plan.blocks;
        json["procedure"] = procedureName(image.plan);
        json["unburned_tail"] = image.plan.unburnedTail;
        json["flash_region_3_bytes"] = image.plan.upperBytes;
    } else {
        json["blocks"] = image.plan.blocks;
        json["procedure"] = Json();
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
                  upperPartAddress(), image.size - kLowerPartSize);
    return text;
}

namespace {

// Asks an instrument for firmware info only when one is named or comes quickly: the file's
// own facts need none.
constexpr uint32_t kInfoProbeMs = 1500;

void runImageInfo(const Context& context, const std::string& file) {
    LoadedImage image = examineImageFile(file);
    const CommonOptions& options = context.options;
    const bool named = options.simulate || !options.port.empty() || options.comNumber >= 0 ||
                       !options.serial.empty() || !options.location.empty();
    Context probing = context;
    if (!named) probing.options.timeoutMs = std::min(options.timeoutMs, kInfoProbeMs);
    std::optional<Connection> connection;
    try {
        connection.emplace(probing);
    } catch (const CommandError& error) {
        if (named || error.code() != ExitCode::NoInstrument) throw;
    }
    if (connection) loadImage(connection->instrument(), file, image);
    char text[512];
    std::snprintf(text, sizeof text,
                  "file:        %s\n"
                  "size:        %u bytes\n"
                  "version:     %d.%d\n",
                  file.c_str(), image.size, image.version1, image.version2);
    std::string output = text;
    if (image.connected) {
        std::snprintf(text, sizeof text,
                      "blocks:      %u of 32 bytes\n"
                      "procedure:   %s (instrument firmware %u.%u)\n",
                      image.plan.blocks, procedureName(image.plan), image.instrumentFirmware,
                      image.instrumentFirmware2);
        output += text;
        if (image.plan.largeImage) output += "flash:       " + region3Text(image) + "\n";
        if (image.plan.unburnedTail != 0) output += tailWarning(image) + "\n";
    } else {
        output += image.plan.largeImage
                      ? "procedure:   large-image on firmware 3.x and later (" +
                            region3Text(image) +
                            "), boot-loader below 3.x; no instrument connected to tell\n"
                      : std::string(
                            "procedure:   boot-loader (no instrument connected to tell "
                            "its firmware)\n");
    }
    context.output().result(imageJson(file, image), output);
}

// After a failed burn: whether the instrument answers as itself again, which tells whether it
// still runs its firmware or waits in its boot loader.
std::string stateAfterFailedBurn(const Context& context, const std::string& port, int32_t code) {
    if (!tool::burnStoppedBeforeRestart(code)) return stateAfterBurn(code);
    Context probing = context;
    probing.options.timeoutMs = std::min(context.options.timeoutMs, kInfoProbeMs);
    try {
        Connection again(probing, port);
        const Identity now = askIdentity(again.instrument());
        return "the instrument answers identify again (firmware " +
               versionText(now.firmware1, now.firmware2) + " in its information block)" +
               (code == QUNO_BURN_START_FAILED ? ": nothing was written; burn again"
                                               : ", but its firmware may be partly written: burn "
                                                 "again");
    } catch (const CommandError&) {
        return "the instrument does not answer as itself: it waits in its boot loader; burn "
               "again";
    }
}

void runBurn(const Context& context, const std::string& file) {
    LoadedImage image = examineImageFile(file);
    Connection connection(context, Connection::Use::Changes);
    loadImage(connection.instrument(), file, image);
    // Everything the burn will do is said before the question.
    std::string what = "burning replaces the instrument's firmware " +
                       versionText(image.instrumentFirmware, image.instrumentFirmware2) +
                       " with the image's " + versionText(image.version1, image.version2);
    if (image.plan.largeImage) what += ", and " + region3Text(image);
    if (image.plan.unburnedTail != 0) {
        context.output().note(tailWarning(image));
    }
    if (context.options.yes && image.plan.largeImage)
        context.output().note("note: " + region3Text(image));
    context.confirm(what);
    Json json = imageJson(file, image);
    json["instrument"] = instrumentJson(connection.info());
    // From the first frame on, a burn cut short leaves the instrument in its boot loader.
    InterruptShield shield("the burn");
    int32_t outcome;
    {
        BurnProgress progress(image.plan, context.showProgress());
        const QUNOStatus result = QUNOInstrumentBurnBinFile(
            connection.instrument(), BurnProgress::callback(), progress.user());
        // The outcome comes as the last report and as the result; they agree.
        outcome = progress.sawOutcome() ? progress.outcome() : result;
        Json stages = Json::array();
        for (const int32_t stage : progress.stages())
            stages.push_back(BurnProgress::stageName(stage));
        json["stages"] = stages;
        json["result"] = outcome;
    }
    const std::string port = connection.info().port;
    // After a failure its port may be closed: a look at its state opens it again.
    if (outcome != QUNO_BURN_OK) connection.release();
    const std::string state = outcome == QUNO_BURN_OK
                                  ? stateAfterBurn(outcome)
                                  : stateAfterFailedBurn(context, port, outcome);
    if (interrupted())
        throw CommandError(
            ExitCode::Interrupted,
            "interrupted during the burn, which ran to its end" +
                (outcome == QUNO_BURN_OK ? std::string() : " and failed: " + burnFailure(outcome)) +
                ": " + state,
            json);
    if (outcome != QUNO_BURN_OK)
        throw CommandError(burnExitCode(outcome), burnFailure(outcome) + "; " + state, json);
    char text[256];
    std::snprintf(text, sizeof text,
                  "burned %s (firmware %d.%d, %u blocks, %s procedure); the instrument restarted\n",
                  file.c_str(), image.version1, image.version2, image.plan.blocks,
                  procedureName(image.plan));
    std::string output = text;

    // Ask the restarted instrument, which the burn leaves open, what it runs now.
    try {
        const Identity after = askIdentity(connection.instrument());
        json["firmware_after"] = {after.firmware1, after.firmware2};
        output += "the instrument now reports firmware " + std::to_string(after.firmware1) + "." +
                  std::to_string(after.firmware2) + "\n";
    } catch (const CommandError& error) {
        context.output().note(std::string("warning: after the burn, ") + error.what());
    }
    if (interrupted())
        throw CommandError(
            ExitCode::Interrupted,
            "interrupted during the burn, which ran to its end: " + stateAfterBurn(outcome), json);
    context.output().result(json, output);
}

}  // namespace

void addFirmwareCommands(CLI::App& app, Context& context) {
    auto* group = app.add_subcommand("firmware", "Inspect or burn a firmware image");
    group->require_subcommand(1);

    auto infoFile = std::make_shared<std::string>();
    auto* info = group->add_subcommand("info", "Load FILE and tell how it would be burned");
    info->add_option("file", *infoFile, "The firmware image")->required();
    info->callback([&context, infoFile] {
        const std::string file = *infoFile;
        context.command = [file](const Context& c) { runImageInfo(c, file); };
    });

    auto burnFile = std::make_shared<std::string>();
    auto burnAll = std::make_shared<bool>(false);
    auto* burn = group->add_subcommand(
        "burn", "Burn FILE into the instrument and restart it (asks first; --yes)");
    burn->add_option("file", *burnFile, "The firmware image")->required();
    burn->add_flag("--all", *burnAll,
                   "Burn every attached instrument at once; one result each, and a failure "
                   "naming those that failed");
    burn->callback([&context, burnFile, burnAll] {
        const std::string file = *burnFile;
        if (*burnAll)
            context.command = [file](const Context& c) { runBurnAll(c, file); };
        else
            context.command = [file](const Context& c) { runBurn(c, file); };
    });
}

}  // namespace quno::cli
