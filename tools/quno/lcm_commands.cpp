// quno lcm start|stop: the LCM calibration, whose 24-byte result the library stores at the
// start of flash region 2.
#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "progress.h"
#include "quno_sdk.h"
#include "terminal.h"

namespace quno::cli {

namespace {

constexpr uint32_t kCalibrationSize = 24;

void runStart(const Context& context) {
    Connection connection(context, Connection::Use::Changes);
    const QUNOStatus status = QUNOInstrumentStartLCMCalibration(connection.instrument());
    if (status != QUNO_STATUS_OK) throw statusFailure(status, "starting the calibration");
    context.output().result(Json{{"calibration", "started"}}, "LCM calibration started\n");
}

void runStop(const Context& context) {
    // Storing the result replaces what flash region 2 holds, as any write over it does.
    context.confirm(
        "stopping the calibration stores its result in flash region 2, replacing the LCM "
        "calibration there");
    Connection connection(context, Connection::Use::Changes);
    InterruptShield shield("storing the calibration in flash region 2");
    QUNOStatus status;
    {
        TransferProgress progress({"erase", "write", "read back"}, context.showProgress());
        status = QUNOInstrumentStopLCMCalibration(connection.instrument(),
                                                  TransferProgress::callback(), progress.user());
    }
    if (interrupted())
        throw CommandError(
            ExitCode::Interrupted,
            std::string("interrupted while the calibration was stored, which ran to its end: ") +
                (status == QUNO_STATUS_OK ? "flash region 2 holds it, verified"
                                          : "storing it failed: stop the calibration again"));
    if (status != QUNO_STATUS_OK)
        throw statusFailure(status, "stopping the calibration and storing it in flash region 2");
    // Show what was stored, read back through the flash export.
    Bytes data(kCalibrationSize, 0);
    const QUNOStatus read =
        QUNOInstrumentSPIFlashReadEx(connection.instrument(), QUNO_CALIBRATION_REGION, data.data(),
                                     kCalibrationSize, nullptr, nullptr);
    if (read != QUNO_STATUS_OK)
        throw statusFailure(read, "the calibration was stored and verified, but reading it back");
    Json json = Json::object();
    json["calibration"] = "stored";
    json["data"] = toHex(data);
    context.output().result(json,
                            "LCM calibration stored in flash region 2: " + toHex(data) + "\n");
}

}  // namespace

void addLcmCommands(CLI::App& app, Context& context) {
    auto* group = app.add_subcommand("lcm", "Start or stop an LCM calibration");
    group->require_subcommand(1);
    group->add_subcommand("start", "Tell the instrument to begin a calibration")
        ->callback([&context] { context.command = runStart; });
    group
        ->add_subcommand("stop",
                         "End the calibration and store its data in flash region 2 (asks first; "
                         "--yes)")
        ->callback([&context] { context.command = runStop; });
}

}  // namespace quno::cli
