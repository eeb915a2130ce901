// quno firmware info|burn: loading a firmware image and burning it into the instrument.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "identity.h"
#include "progress.h"
#include "quno_sdk.h"

namespace quno::cli {

namespace {

constexpr uint32_t kBlockSize = 32;
constexpr uint32_t kSmallestImage = 0x7DE0;        // the identity record must lie inside
constexpr uint64_t kLargestLoadable = 0x80000000;  // the loader's result carries the size
constexpr uint32_t kBootLoaderLimit = 0x8000;      // larger images go partly through the flash
constexpr uint8_t kLargeImageFirmware = 3;         // version byte 14 from which both hold

// What a burn of an image of `size` bytes does on an instrument with version byte 14 `v`.
struct BurnPlan {
    uint32_t blocks = 0;
    bool largeImage = false;
    uint32_t unburnedTail = 0;  // bytes at the file's end that no block covers
};

BurnPlan planBurn(uint32_t size, uint8_t v) {
    BurnPlan plan;
    if (v >= kLargeImageFirmware) {
        plan.blocks = (size + kBlockSize - 1) / kBlockSize;
        plan.largeImage = static_cast<uint64_t>(plan.blocks) * kBlockSize > kBootLoaderLimit;
    } else {
        plan.blocks = size / kBlockSize;
        plan.unburnedTail = size % kBlockSize;
    }
    return plan;
}

const char* procedureName(const BurnPlan& plan) { return plan.largeImage ? "large-image" : "boot-loader"; }

[[noreturn]] void failLoad(int32_t code, const std::string& file, uint8_t v) {
    switch (code) {
        case QUNO_LOAD_OPEN_FAILED: throw CommandError(ExitCode::FileError, "cannot open " + file + " for reading");
        case QUNO_LOAD_NO_ATTRIBUTES: throw CommandError(ExitCode::FileError, file + " does not exist or cannot be looked at");
        case QUNO_LOAD_SIZE_OUT_OF_BOUNDS: {
            std::error_code error;
            const auto size = std::filesystem::file_size(file, error);
            if (!error && size < kSmallestImage)
                throw CommandError(ExitCode::ImageRejected, file + " is too small to be a firmware image (" +
                                                                std::to_string(size) + " bytes, at least 32224)");
            if (!error && size >= kLargestLoadable)
                throw CommandError(ExitCode::ImageRejected, file + " is too large to load (2 GiB or more)");
            throw CommandError(ExitCode::ImageRejected,
                               file + " is larger than 1 MiB, which firmware " + std::to_string(v) +
                                   ".x cannot take");
        }
        case QUNO_LOAD_NO_MEMORY: throw CommandError(ExitCode::ImageRejected, "not enough memory to load " + file);
        case QUNO_LOAD_SHORT_READ: throw CommandError(ExitCode::FileError, file + " could not be read in full");
        case QUNO_LOAD_IDENTITY_MISMATCH: throw CommandError(ExitCode::ImageRejected,
                                    file + " is not a firmware image for this instrument (its identity record does not match)");
        case QUNO_LOAD_BURN_RUNNING: throw CommandError(ExitCode::BurnFailed, "a firmware burn is running; try again when it is over");
        default: throw CommandError(ExitCode::ImageRejected, file + " was refused (code " + std::to_string(code) + ")");
    }
}

std::string burnFailure(int32_t code) {
    switch (code) {
        case QUNO_BURN_NO_IMAGE: return "no firmware image was loaded";
        case QUNO_BURN_IDENTIFY_FAILED: return "the instrument did not answer identify once opened";
        case QUNO_BURN_NO_INSTRUMENT: return "no instrument was found to burn (5 attempts)";
        case QUNO_BURN_START_FAILED: return "the instrument's boot loader did not start (no answer to the start of programming)";
        case QUNO_BURN_WRITE_NOT_SENT: return "a firmware block could not be sent, or the serial flash did not take the image's upper part";
        case QUNO_BURN_WRITE_NOT_ANSWERED: return "the boot loader did not acknowledge a firmware block";
        case QUNO_BURN_READ_BACK_NOT_SENT: return "a read-back request could not be sent";
        case QUNO_BURN_READ_BACK_NOT_ANSWERED: return "the boot loader did not answer a read-back request";
        case QUNO_BURN_MISMATCH: return "verification failed: the firmware read back differs from the image";
        case QUNO_BURN_RESTART_NOT_SENT: return "the restart command could not be sent";
        case QUNO_BURN_NOT_BACK: return "the instrument did not come back after its restart";
        case QUNO_BURN_INFO_NOT_SENT: return "the information block could not be written back";
        case QUNO_BURN_INFO_NOT_ANSWERED: return "the instrument did not answer the information-block write-back";
        default: return "the burn failed (code " + std::to_string(code) + ")";
    }
}

struct LoadedImage {
    uint32_t size = 0;
    int32_t version1 = 0;
    int32_t version2 = 0;
    uint8_t instrumentFirmware = 0;
    BurnPlan plan;
};

// Connected: reads the instrument's version byte 14 (which decides the size rules), then loads.
LoadedImage loadImage(const std::string& file) {
    LoadedImage image;
    image.instrumentFirmware = askIdentity().firmware1;
    const int32_t result = QUNOLoadBinFile(file.c_str(), &image.version1, &image.version2);
    if (result < 0) failLoad(result, file, image.instrumentFirmware);
    image.size = static_cast<uint32_t>(result);
    image.plan = planBurn(image.size, image.instrumentFirmware);
    return image;
}

Json imageJson(const std::string& file, const LoadedImage& image) {
    Json json = Json::object();
    json.set("file", file);
    json.set("size", image.size);
    json.set("version", Json::array().push(image.version1).push(image.version2));
    json.set("blocks", image.plan.blocks);
    json.set("instrument_firmware", static_cast<int>(image.instrumentFirmware));
    json.set("procedure", procedureName(image.plan));
    json.set("unburned_tail", image.plan.unburnedTail);
    return json;
}

std::string tailWarning(const LoadedImage& image) {
    return "warning: the last " + std::to_string(image.plan.unburnedTail) +
           " bytes of the file fill no whole 32-byte block and will not be burned";
}

void runInfo(const Context& context, const std::string& file) {
    Connection connection(context.options);
    const LoadedImage image = loadImage(file);
    char text[512];
    std::snprintf(text, sizeof text,
                  "file:        %s\n"
                  "size:        %u bytes\n"
                  "version:     %d.%d\n"
                  "blocks:      %u of 32 bytes\n"
                  "procedure:   %s (instrument firmware %u.x)\n",
                  file.c_str(), image.size, image.version1, image.version2, image.plan.blocks,
                  procedureName(image.plan), image.instrumentFirmware);
    std::string output = text;
    if (image.plan.unburnedTail != 0) output += tailWarning(image) + "\n";
    context.output().result(imageJson(file, image), output);
}

void runBurn(const Context& context, const std::string& file) {
    Connection connection(context.options);
    const LoadedImage image = loadImage(file);
    if (image.plan.unburnedTail != 0) context.output().note(tailWarning(image));
    // The burn finds and opens the instrument itself and needs its port to itself: stop
    // watching it first.
    connection.release();

    BurnProgress progress(context.showProgress());
    const int32_t result = QUNOBurnBinFile(BurnProgress::callback());
    // The outcome comes as the last report and as the result; they agree.
    const int32_t outcome = progress.sawOutcome() ? progress.outcome() : result;

    Json json = imageJson(file, image);
    Json stages = Json::array();
    for (const int32_t stage : progress.stages()) stages.push(stage);
    json.set("stages", stages);
    json.set("result", outcome);


    if (outcome != 0) {
        context.output().result(json, "");
        throw CommandError(outcome == QUNO_BURN_MISMATCH ? ExitCode::VerifyFailed
                           : outcome == QUNO_BURN_NO_INSTRUMENT ? ExitCode::NoInstrument
                                           : ExitCode::BurnFailed,
                           burnFailure(outcome));
    }
    char text[256];
    std::snprintf(text, sizeof text, "burned %s (firmware %d.%d, %u blocks, %s procedure); the instrument restarted\n",
                  file.c_str(), image.version1, image.version2, image.plan.blocks, procedureName(image.plan));
    std::string output = text;

    // Ask the restarted instrument what it runs now.
    try {
        Connection again(context.options);
        const Identity after = askIdentity();
        json.set("firmware_after", Json::array().push(after.firmware1).push(after.firmware2));
        output += "the instrument now reports firmware " + std::to_string(after.firmware1) + "." +
                  std::to_string(after.firmware2) + "\n";
    } catch (const CommandError& error) {
        context.output().note(std::string("warning: after the burn, ") + error.what());
    }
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
        context.command = [file](const Context& c) { runInfo(c, file); };
    });

    auto burnFile = std::make_shared<std::string>();
    auto* burn = group->add_subcommand("burn", "Burn FILE into the instrument and restart it");
    burn->add_option("file", *burnFile, "The firmware image")->required();
    burn->callback([&context, burnFile] {
        const std::string file = *burnFile;
        context.command = [file](const Context& c) { runBurn(c, file); };
    });
}

}  // namespace quno::cli
