// quno firmware info|burn: what a firmware image is and how an instrument would take it, and
// burning it into one instrument (burn --all: burn_all.cpp).
#include <algorithm>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "firmware_steps.h"
#include "identity.h"
#include "progress.h"
#include "quno_sdk.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// Asks an instrument for firmware info only when one is named or comes quickly: the file's
// own facts need none.
constexpr uint32_t kInfoProbeMs = 1500;

// The procedure line for an image no instrument has loaded: it depends on the firmware.
std::string unconnectedProcedureText(const LoadedImage& image) {
    if (!image.overLowerPart())
        return "procedure:   boot loader (no instrument connected to tell its firmware)\n";
    return "procedure:   large image on firmware 3.x and later (" + region3Text(image) +
           "), boot loader below 3.x; no instrument connected to tell\n";
}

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
                      image.plan.blocks, procedureName(image), image.instrumentFirmware,
                      image.instrumentFirmware2);
        output += text;
        if (image.largeImage()) output += "flash:       " + region3Text(image) + "\n";
        if (image.plan.unburnedTail != 0) output += tailWarning(image) + "\n";
    } else {
        output += unconnectedProcedureText(image);
    }
    context.output().result(imageJson(file, image), output);
}

// After a failed burn: whether the instrument answers as itself again (an open identifies
// it), which tells whether it still runs its firmware or waits in its boot loader.
std::string stateAfterFailedBurn(const Context& context, const std::string& port, int32_t code) {
    if (!tool::burnStoppedBeforeRestart(code)) return stateAfterBurn(code);
    Context probing = context;
    probing.options.timeoutMs = std::min(context.options.timeoutMs, kInfoProbeMs);
    try {
        Connection again(probing, port);
        const Identity now = identityOf(again.instrument());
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

// Everything the burn will do is said before the question.
void confirmBurn(const Context& context, const LoadedImage& image) {
    std::string what = "burning replaces the instrument's firmware " +
                       versionText(image.instrumentFirmware, image.instrumentFirmware2) +
                       " with the image's " + versionText(image.version1, image.version2);
    if (image.largeImage()) what += ", and " + region3Text(image);
    if (image.plan.unburnedTail != 0) context.output().note(tailWarning(image));
    if (context.options.yes && image.largeImage())
        context.output().note("note: " + region3Text(image));
    context.confirm(what);
}

// Burns the loaded image with a progress bar; the outcome, with the stages into `json`.
int32_t burnWithProgress(const Context& context, QUNOInstrument* instrument,
                         const LoadedImage& image, Json& json) {
    BurnProgress progress(image.plan, context.showProgress());
    const QUNOStatus result =
        QUNOInstrumentBurnBinFile(instrument, BurnProgress::callback(), progress.user());
    // The outcome comes as the last report and as the result; they agree.
    const int32_t outcome = progress.sawOutcome() ? progress.outcome() : result;
    Json stages = Json::array();
    for (const int32_t stage : progress.stages()) stages.push_back(BurnProgress::stageName(stage));
    json["stages"] = stages;
    json["result"] = outcome;
    return outcome;
}

void runBurn(const Context& context, const std::string& file) {
    LoadedImage image = examineImageFile(file);
    Connection connection(context, Connection::Use::Changes);
    loadImage(connection.instrument(), file, image);
    confirmBurn(context, image);
    Json json = imageJson(file, image);
    json["instrument"] = instrumentJson(connection.info());
    int32_t outcome;
    {
        // From the first frame on, a burn cut short leaves the instrument in its boot loader.
        InterruptShield shield("the burn");
        outcome = burnWithProgress(context, connection.instrument(), image, json);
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
                  procedureName(image));
    std::string output = text;
    // The burn leaves the restarted instrument open, with what it answered once it was back.
    try {
        const Identity after = identityOf(connection.instrument());
        json["firmware_after"] = {after.firmware1, after.firmware2};
        output += "the instrument now reports firmware " +
                  versionText(after.firmware1, after.firmware2) + "\n";
    } catch (const CommandError& error) {
        context.output().note(std::string("warning: after the burn, ") + error.what());
    }
    context.output().result(json, output);
}

}  // namespace

void addFirmwareCommands(CLI::App& app, Context& context) {
    auto* group = app.add_subcommand("firmware", "Inspect or burn a firmware image");
    // Exactly one of info and burn must follow, so a bare "quno firmware" is a parsing error.
    group->require_subcommand(1);

    // CLI11 keeps a reference to this string and writes it while parsing, after this function has
    // returned. The callback's copy of the pointer keeps it alive until then.
    auto infoFile = std::make_shared<std::string>();
    auto* info = group->add_subcommand("info", "Load FILE and tell how it would be burned");
    info->add_option("file", *infoFile, "The firmware image")->required();
    info->callback([&context, infoFile] {
        // Copied out by value, so the stored command does not depend on the option's storage when
        // it runs later.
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
        // Decided inside the callback because the flag has its value only once the command line is
        // parsed.
        if (*burnAll)
            context.command = [file](const Context& c) { runBurnAll(c, file); };
        else
            context.command = [file](const Context& c) { runBurn(c, file); };
    });
}

}  // namespace quno::cli
