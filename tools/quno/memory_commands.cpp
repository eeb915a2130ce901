// quno flash read|write|erase and quno memmap read|write|erase: the instrument's serial flash
// and memory map to and from binary files ("-": standard input or output).
#include <optional>

#include "bytes.h"
#include "data_files.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "number_option.h"
#include "parse_errors.h"
#include "progress.h"
#include "quno_sdk.h"
#include "region_table.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// Selects the region table, the wording and the library calls. Flash can also be addressed without
// a region, as one run from address 0; the memory map always needs a region.
enum class Space { Flash, MemMap };

// The plain flash write pads its count to this unit with 0xFF.
constexpr uint32_t kWholeFlashUnit = 4096;

const tool::Regions& regions(Space space) {
    return space == Space::Flash ? tool::kFlashRegions : tool::kMemMapRegions;
}

uint32_t flashSize() { return QUNO_FLASH_SIZE; }

// Shared by read, write and erase, each of which uses only part of it: count belongs to read
// alone, and erase has no file.
struct TransferOptions {
    std::optional<int32_t> region;  // none: the whole flash from address 0
    uint32_t count = 0;
    std::string file;
};

// Worded to fit in the middle of a sentence, as in "reading flash region 2 failed", so callers put
// no article before it.
std::string where(Space space, const TransferOptions& options) {
    if (!options.region) return "the flash from address 0";
    return std::string(space == Space::Flash ? "flash" : "memory-map") + " region " +
           std::to_string(*options.region);
}

// The region's capacity, or the flash's size without a region.
uint32_t room(Space space, const TransferOptions& options) {
    // The region can serve as an index unchecked because addRegionOption lets only 0 to 3 through.
    return options.region ? regions(space)[static_cast<std::size_t>(*options.region)].size
                          : flashSize();
}

// A missing region is written as null, so the key is there in either case. `bytes` is what the
// caller expects to move: runRead sets it back to 0 on failure, and runErase passes 0 and adds its
// own `erased`.
Json transferJson(Space space, const TransferOptions& options, std::size_t bytes) {
    Json json = Json::object();
    json["space"] = space == Space::Flash ? "flash" : "memmap";
    json["region"] = options.region ? Json(*options.region) : Json();
    json["bytes"] = bytes;
    json["file"] = options.file;
    return json;
}

// `progress` null: nothing is reported.
QUNOStatus readSpace(QUNOInstrument* instrument, Space space, const TransferOptions& options,
                     uint8_t* buffer, uint32_t count, TransferProgress* progress) {
    const QUNOProgressReport report = progress ? TransferProgress::callback() : nullptr;
    void* user = progress ? progress->user() : nullptr;
    if (space == Space::MemMap)
        return QUNOInstrumentMemMapReadEx(instrument, *options.region, buffer, count, report, user);
    if (options.region)
        return QUNOInstrumentSPIFlashReadEx(instrument, *options.region, buffer, count, report,
                                            user);
    return QUNOInstrumentSPIFlashRead(instrument, buffer, count, report, user);
}

QUNOStatus writeSpace(QUNOInstrument* instrument, Space space, const TransferOptions& options,
                      const uint8_t* data, uint32_t count, TransferProgress& progress) {
    const QUNOProgressReport report = TransferProgress::callback();
    if (space == Space::MemMap)
        return QUNOInstrumentMemMapWriteEx(instrument, *options.region, data, count, report,
                                           progress.user());
    if (options.region)
        return QUNOInstrumentSPIFlashWriteEx(instrument, *options.region, data, count, report,
                                             progress.user());
    return QUNOInstrumentSPIFlashWrite(instrument, data, count, report, progress.user());
}

// A write over flash region 2 replaces the calibration: the user says so first.
void confirmCalibrationOverwrite(const Context& context, Space space,
                                 const TransferOptions& options, uint32_t length) {
    if (space != Space::Flash) return;
    // Without a region the write starts at address 0 and reaches region 2 only when it is longer
    // than that region's base. A length equal to the base ends on the byte just before it, so
    // nothing is asked. With a region the length plays no part, which is why runErase can pass 0.
    const bool covers = options.region ? *options.region == QUNO_CALIBRATION_REGION
                                       : length > tool::kFlashRegions[QUNO_CALIBRATION_REGION].base;
    if (covers)
        context.confirm(
            "flash region 2 holds the instrument's LCM calibration, which this replaces");
}

void runRead(const Context& context, Space space, const TransferOptions& options) {
    if (options.count > room(space, options))
        throw CommandError(ExitCode::Usage, "--count " + std::to_string(options.count) +
                                                " reaches past the end of " +
                                                where(space, options) + ", which holds " +
                                                std::to_string(room(space, options)) + " bytes");
    const bool toStdout = options.file == kStandardStream;
    if (toStdout && context.options.json)
        throw CommandError(ExitCode::Usage,
                           "with --json the data cannot go to standard output: name a file");
    // Said before the read, which may take many seconds.
    checkOutputFile(options.file);
    Connection connection(context);
    setInterruptActivity("while reading " + where(space, options) + "; nothing was changed");
    Bytes buffer(options.count, 0);
    QUNOStatus status;
    {
        TransferProgress progress({"read"}, context.showProgress());
        status = readSpace(connection.instrument(), space, options, buffer.data(), options.count,
                           &progress);
    }
    Json json = transferJson(space, options, buffer.size());
    if (status != QUNO_STATUS_OK) {
        // Nothing was stored: the object says so, and what was asked for.
        json["bytes"] = 0;
        json["requested"] = options.count;
        throw statusFailure(status, "reading " + where(space, options), json);
    }
    writeOutputFile(options.file, buffer);
    const std::string text = "read " + std::to_string(buffer.size()) + " bytes of " +
                             where(space, options) + " into " +
                             (toStdout ? "standard output" : options.file);
    if (toStdout)
        context.output().note(text);
    else
        context.output().result(json, text + "\n");
}

// What the instrument holds after a write that an interrupt waited for.
std::string stateAfterWrite(Space space, const TransferOptions& options, bool ok) {
    // `ok` is the result of the library's write, which includes its own read-back; hence
    // "verified" without a further read here.
    return ok ? where(space, options) + " holds " + inputName(options.file) + ", verified"
              : "the write failed, so " + where(space, options) +
                    " is erased or partly written: write it again";
}

void runWrite(const Context& context, Space space, const TransferOptions& options) {
    const std::string name = inputName(options.file);
    const InputData input = readInputFile(options.file, room(space, options));
    if (input.tooLarge)
        throw CommandError(ExitCode::Usage,
                           name + " is " +
                               (input.size ? std::to_string(*input.size)
                                           : "more than " + std::to_string(room(space, options))) +
                               " bytes; " + where(space, options) + " holds " +
                               std::to_string(room(space, options)));
    const Bytes& data = input.bytes;
    if (data.empty())
        throw CommandError(ExitCode::Usage,
                           name + " is empty: nothing to write (to erase a region, use '" +
                               (space == Space::Flash ? "flash" : "memmap") +
                               " erase --region N')");
    // The plain flash write pads to 4 KiB; the padding has to fit too.
    const uint64_t length =
        options.region ? data.size()
                       : (data.size() + kWholeFlashUnit - 1) / kWholeFlashUnit * kWholeFlashUnit;
    if (length > room(space, options))
        throw CommandError(ExitCode::Usage, name + " is " + std::to_string(data.size()) +
                                                " bytes; " + where(space, options) + " holds " +
                                                std::to_string(room(space, options)));
    confirmCalibrationOverwrite(context, space, options, static_cast<uint32_t>(length));
    Connection connection(context, Connection::Use::Changes);

    const Json json = transferJson(space, options, data.size());
    InterruptShield shield("the write to " + where(space, options));
    QUNOStatus status;
    {
        TransferProgress progress({"erase", "write", "read back"}, context.showProgress());
        status = writeSpace(connection.instrument(), space, options, data.data(),
                            static_cast<uint32_t>(data.size()), progress);
    }
    if (interrupted())
        throw CommandError(ExitCode::Interrupted,
                           "interrupted during the write, which ran to its end: " +
                               stateAfterWrite(space, options, status == QUNO_STATUS_OK),
                           json);
    if (status != QUNO_STATUS_OK)
        throw statusFailure(status, "writing " + where(space, options), json);
    context.output().result(json, "wrote and verified " + std::to_string(data.size()) +
                                      " bytes of " + inputName(options.file) + " to " +
                                      where(space, options) + "\n");
}

// A region write of nothing: the library erases the whole region and writes no byte.
void runErase(const Context& context, Space space, const TransferOptions& options) {
    confirmCalibrationOverwrite(context, space, options, 0);
    Connection connection(context, Connection::Use::Changes);
    Json json = transferJson(space, options, 0);
    json.erase("file");
    json["erased"] = room(space, options);
    InterruptShield shield("the erase of " + where(space, options));
    QUNOStatus status;
    {
        TransferProgress progress({"erase"}, context.showProgress());
        status = writeSpace(connection.instrument(), space, options, nullptr, 0, progress);
    }
    if (interrupted())
        throw CommandError(
            ExitCode::Interrupted,
            "interrupted during the erase, which ran to its end: " + where(space, options) +
                (status == QUNO_STATUS_OK ? " is erased" : " may be partly erased: erase it again"),
            json);
    if (status != QUNO_STATUS_OK)
        throw statusFailure(status, "erasing " + where(space, options), json);
    context.output().result(json, "erased " + where(space, options) + " (" +
                                      std::to_string(room(space, options)) + " bytes)\n");
}

// `whole` describes the default in the help text and is shown only when the region is optional, so
// the erase command can pass an empty string.
CLI::Option* addRegionOption(CLI::App& command, TransferOptions& options, bool required,
                             const std::string& whole) {
    auto* option = command
                       .add_option("--region", options.region,
                                   required ? "Region 0-3" : "Region 0-3 (default: " + whole + ")")
                       ->option_text("N")
                       ->transform(tools::numberIn(0, 3));
    if (required) option->required();
    return option;
}

// Registers the same three subcommands for either space. Each callback runs during parsing and
// only stores a function in context.command, which run calls once the whole line has been
// accepted.
void addTransferCommands(CLI::App& parent, Context& context, Space space) {
    const bool flash = space == Space::Flash;
    auto* group = parent.add_subcommand(
        flash ? "flash" : "memmap",
        flash ? "Read, write or erase the serial flash" : "Read, write or erase the memory map");
    group->require_subcommand(1);

    // Held by shared_ptr because CLI11 writes into these fields long after this function has
    // returned; the callback's copy of the pointer keeps them alive.
    auto readOptions = std::make_shared<TransferOptions>();
    auto* read = group->add_subcommand("read", "Read COUNT bytes into FILE ('-': standard output)");
    // `!flash` makes the region required for the memory map, which readSpace and writeSpace rely
    // on.
    addRegionOption(*read, *readOptions, !flash, "from address 0");
    // Parsing limits the count only to 32 bits. The real capacity depends on --region, which may
    // come later on the line, so runRead checks it.
    read->add_option("--count", readOptions->count, "How many bytes to read")
        ->option_text("COUNT")
        ->required()
        ->transform(tools::numberIn(1, UINT32_MAX, true));
    read->add_option("file", readOptions->file, "The file to write")->required();
    read->callback([&context, readOptions, space] {
        // Copied by value, so the stored command does not depend on the parser's objects.
        const TransferOptions chosen = *readOptions;
        context.command = [chosen, space](const Context& c) { runRead(c, space, chosen); };
    });

    auto writeOptions = std::make_shared<TransferOptions>();
    auto* write =
        group->add_subcommand("write", "Erase, write FILE ('-': standard input) and verify it");
    addRegionOption(*write, *writeOptions, !flash, "the flash from address 0, padded to 4 KiB");
    write->add_option("file", writeOptions->file, "The file to write from")->required();
    write->callback([&context, writeOptions, space] {
        const TransferOptions chosen = *writeOptions;
        context.command = [chosen, space](const Context& c) { runWrite(c, space, chosen); };
    });

    auto eraseOptions = std::make_shared<TransferOptions>();
    auto* erase = group->add_subcommand("erase", "Erase a whole region (to 0xFF)");
    // Required for flash too, so this command erases one region at a time and runErase never meets
    // a missing region.
    addRegionOption(*erase, *eraseOptions, true, "");
    erase->callback([&context, eraseOptions, space] {
        const TransferOptions chosen = *eraseOptions;
        context.command = [chosen, space](const Context& c) { runErase(c, space, chosen); };
    });
}

}  // namespace

// This and addMemMapCommands are the entries in main's command table; they differ only in the
// Space they pass on.
void addFlashCommands(CLI::App& app, Context& context) {
    addTransferCommands(app, context, Space::Flash);
}

void addMemMapCommands(CLI::App& app, Context& context) {
    addTransferCommands(app, context, Space::MemMap);
}

}  // namespace quno::cli
