// quno flash read|write and quno memmap read|write: the instrument's serial flash and memory
// map to and from binary files.
#include <optional>

#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "progress.h"
#include "quno_sdk.h"

namespace quno::cli {

namespace {

enum class Space { Flash, MemMap };

// The instrument's regions: what a region write accepts at most.
constexpr uint32_t kFlashCapacity[4] = {0x8000, 0x8000, 0x8000, 0x1E8000};
constexpr uint32_t kMemMapCapacity[4] = {0x100000, 0x2000, 0x1000, 0x1000};

const char* spaceName(Space space) { return space == Space::Flash ? "flash" : "memory-map"; }

struct TransferOptions {
    std::optional<int32_t> region;  // none: the whole flash from address 0
    uint32_t count = 0;
    std::string file;
};

Json transferJson(Space space, const TransferOptions& options, std::size_t bytes) {
    Json json = Json::object();
    json.set("space", space == Space::Flash ? "flash" : "memmap");
    json.set("region", options.region ? Json(*options.region) : Json());
    json.set("bytes", static_cast<unsigned long>(bytes));
    json.set("file", options.file);
    return json;
}

std::string where(Space space, const TransferOptions& options) {
    if (!options.region) return "the flash from address 0";
    return std::string(spaceName(space)) + " region " + std::to_string(*options.region);
}

void runRead(const Context& context, Space space, const TransferOptions& options) {
    Connection connection(context.options);
    Bytes buffer(options.count, 0);
    bool ok;
    {
        TransferProgress progress({"read"}, context.showProgress());
        const ProgressCallback callback = TransferProgress::callback();
        if (space == Space::MemMap)
            ok = QUNOMemMapReadEx(*options.region, buffer.data(), options.count, callback);
        else if (options.region)
            ok = QUNOSPIFlashReadEx(*options.region, buffer.data(), options.count, callback);
        else
            ok = QUNOSPIFlashRead(buffer.data(), options.count, callback);
    }
    if (!ok)
        throw CommandError(ExitCode::ExchangeFailed,
                           "reading " + where(space, options) + " failed: the instrument stopped answering");
    writeBinaryFile(options.file, buffer);
    context.output().result(transferJson(space, options, buffer.size()),
                            "read " + std::to_string(buffer.size()) + " bytes of " + where(space, options) +
                                " into " + options.file + "\n");
}

void runWrite(const Context& context, Space space, const TransferOptions& options) {
    const Bytes data = readBinaryFile(options.file);
    if (options.region) {
        const uint32_t capacity = (space == Space::Flash ? kFlashCapacity : kMemMapCapacity)[*options.region];
        if (data.size() > capacity)
            throw CommandError(ExitCode::Usage, options.file + " is " + std::to_string(data.size()) +
                                                    " bytes; " + where(space, options) + " holds " +
                                                    std::to_string(capacity));
    }
    Connection connection(context.options);
    const auto count = static_cast<uint32_t>(data.size());
    bool ok;
    std::size_t finishedRuns;
    {
        TransferProgress progress({"erase", "write", "verify"}, context.showProgress());
        const ProgressCallback callback = TransferProgress::callback();
        if (space == Space::MemMap)
            ok = QUNOMemMapWriteEx(*options.region, data.data(), count, callback);
        else if (options.region)
            ok = QUNOSPIFlashWriteEx(*options.region, data.data(), count, callback);
        else
            ok = QUNOSPIFlashWrite(data.data(), count, callback);
        finishedRuns = progress.finishedRuns();
    }
    if (!ok) {
        // All three runs came to their end: every exchange went through, so the bytes read
        // back were not the bytes written.
        if (finishedRuns >= 3)
            throw CommandError(ExitCode::VerifyFailed,
                               "verification failed: " + where(space, options) +
                                   " does not read back what was written");
        throw CommandError(ExitCode::ExchangeFailed,
                           "writing " + where(space, options) + " failed: the instrument stopped answering");
    }
    context.output().result(transferJson(space, options, data.size()),
                            "wrote and verified " + std::to_string(data.size()) + " bytes of " +
                                options.file + " to " + where(space, options) + "\n");
}

void addTransferCommands(CLI::App& parent, Context& context, Space space) {
    const bool flash = space == Space::Flash;
    auto* group = parent.add_subcommand(flash ? "flash" : "memmap",
                                        flash ? "Read or write the serial flash"
                                              : "Read or write the memory map");
    group->require_subcommand(1);

    auto readOptions = std::make_shared<TransferOptions>();
    auto* read = group->add_subcommand("read", "Read COUNT bytes into FILE");
    auto* readRegion = read->add_option("--region", readOptions->region,
                                        flash ? "Flash region 0-3 (default: from address 0)"
                                              : "Memory-map region 0-3")
                           ->check(CLI::Range(0, 3));
    read->add_option("--count", readOptions->count, "How many bytes to read")->required();
    read->add_option("file", readOptions->file, "The file to write")->required();
    if (!flash) readRegion->required();
    read->callback([&context, readOptions, space] {
        const TransferOptions chosen = *readOptions;
        context.command = [chosen, space](const Context& c) { runRead(c, space, chosen); };
    });

    auto writeOptions = std::make_shared<TransferOptions>();
    auto* write = group->add_subcommand("write", "Erase, write FILE and verify it");
    auto* writeRegion = write->add_option("--region", writeOptions->region,
                                          flash ? "Flash region 0-3 (default: the flash from address 0)"
                                                : "Memory-map region 0-3")
                            ->check(CLI::Range(0, 3));
    write->add_option("file", writeOptions->file, "The file to write from")->required();
    if (!flash) writeRegion->required();
    write->callback([&context, writeOptions, space] {
        const TransferOptions chosen = *writeOptions;
        context.command = [chosen, space](const Context& c) { runWrite(c, space, chosen); };
    });
}

}  // namespace

void addFlashCommands(CLI::App& app, Context& context) { addTransferCommands(app, context, Space::Flash); }

void addMemMapCommands(CLI::App& app, Context& context) { addTransferCommands(app, context, Space::MemMap); }

}  // namespace quno::cli
