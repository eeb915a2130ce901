// quno lcm start|stop: the LCM calibration, whose 24-byte result the library stores at the
// start of flash region 2.
#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "progress.h"
#include "quno_sdk.h"

namespace quno::cli {

namespace {

constexpr int32_t kCalibrationRegion = 2;
constexpr uint32_t kCalibrationSize = 24;

void runStart(const Context& context) {
    Connection connection(context.options);
    if (!QUNOStartLCMCalibration())
        throw CommandError(ExitCode::ExchangeFailed, "the instrument did not answer the calibration start");
    context.output().result(Json::object().set("calibration", "started"), "LCM calibration started\n");
}

void runStop(const Context& context) {
    Connection connection(context.options);
    bool ok;
    std::size_t finishedRuns;
    {
        TransferProgress progress({"erase", "write", "verify"}, context.showProgress());
        ok = QUNOStopLCMCalibration(TransferProgress::callback());
        finishedRuns = progress.finishedRuns();
    }
    if (!ok) {
        if (finishedRuns >= 3)
            throw CommandError(ExitCode::VerifyFailed,
                               "verification failed: flash region 2 does not read back the calibration data");
        throw CommandError(ExitCode::ExchangeFailed,
                           finishedRuns == 0 ? "the instrument did not answer the calibration stop"
                                             : "storing the calibration data failed: the instrument stopped answering");
    }
    // Show what was stored, read back through the flash export.
    Bytes data(kCalibrationSize, 0);
    if (!QUNOSPIFlashReadEx(kCalibrationRegion, data.data(), kCalibrationSize, nullptr))
        throw CommandError(ExitCode::ExchangeFailed, "the calibration data was stored but could not be read back");
    Json json = Json::object();
    json.set("calibration", "stored");
    json.set("data", toHex(data));
    context.output().result(json, "LCM calibration stored in flash region 2: " + toHex(data) + "\n");
}

}  // namespace

void addLcmCommands(CLI::App& app, Context& context) {
    auto* group = app.add_subcommand("lcm", "Start or stop an LCM calibration");
    group->require_subcommand(1);
    group->add_subcommand("start", "Tell the instrument to begin a calibration")->callback([&context] {
        context.command = runStart;
    });
    group->add_subcommand("stop", "End the calibration and store its data in flash region 2")
        ->callback([&context] { context.command = runStop; });
}

}  // namespace quno::cli
