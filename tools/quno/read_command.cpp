// quno read: measurement readouts, once, a number of times, or streamed until Ctrl-C.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "number_option.h"
#include "parse_errors.h"
#include "quno_sdk.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// `watch` is kept apart from `watchMs` because --watch 0 is accepted: it streams without a pause,
// and the number alone could not tell that from no --watch.
struct ReadOptions {
    uint32_t watchMs = 0;  // 0: no streaming
    bool watch = false;
    uint32_t count = 0;  // 0: one reading, or unlimited with --watch
    bool csv = false;
};

struct Reading {
    int32_t status[5] = {};
    double value = 0;
};

// Any status but OK throws, so a partly filled reading is never printed.
Reading readOnce(QUNOInstrument* instrument) {
    Reading reading;
    const QUNOStatus status = QUNOInstrumentReadValue(
        instrument, &reading.status[0], &reading.status[1], &reading.status[2], &reading.status[3],
        &reading.status[4], &reading.value);
    if (status != QUNO_STATUS_OK) throw statusFailure(status, "reading the measurement");
    return reading;
}

// Builds both forms of one reading and hands them to the output together. `elapsedMs` counts from
// just before the first reading was asked for.
void printReading(const Context& context, const ReadOptions& options, const Reading& reading,
                  double elapsedMs) {
    Json json = Json::object();
    // Whole milliseconds, as the CSV has them.
    json["time_ms"] = static_cast<int64_t>(std::llround(elapsedMs));
    json["status"] = reading.status;
    json["value"] = reading.value;

    char text[160];
    if (options.csv) {
        std::snprintf(text, sizeof text, "%.0f,%d,%d,%d,%d,%d,%.3f\n", elapsedMs, reading.status[0],
                      reading.status[1], reading.status[2], reading.status[3], reading.status[4],
                      reading.value);
    } else {
        std::snprintf(text, sizeof text, "status %3d %3d %3d %3d %3d   value %.3f\n",
                      reading.status[0], reading.status[1], reading.status[2], reading.status[3],
                      reading.status[4], reading.value);
    }
    context.output().result(json, text);
}

void runRead(const Context& context, const ReadOptions& options) {
    // Checked before the connection is made, so a usage mistake never reaches the instrument.
    if (options.csv && context.options.json)
        throw CommandError(ExitCode::Usage, "--csv and --json exclude each other");
    Connection connection(context);
    // Ctrl-C is how a stream ends: it stops the readings and lets go of the instrument.
    InterruptShield shield;
    if (options.csv)
        context.output().result(Json(), "time_ms,status1,status2,status3,status4,status5,value\n");

    // Here 0 means no limit: --count 5 gives 5, --watch alone gives 0, and neither gives 1.
    const uint32_t count = options.count != 0 ? options.count : (options.watch ? 0 : 1);
    const auto start = std::chrono::steady_clock::now();
    uint32_t n = 0;
    for (; (count == 0 || n < count) && !interrupted(); ++n) {
        // The pause comes before each reading but the first, so none follows the last. It is added
        // to the time a reading takes: with --watch 100 and 20 ms per reading, lines come about
        // 120 ms apart. The second check keeps a Ctrl-C during the pause from starting another
        // reading, and `n` stays the number completed.
        if (n > 0) {
            sleepUnlessInterrupted(options.watchMs);
            if (interrupted()) break;
        }
        const Reading reading = readOnce(connection.instrument());
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        printReading(context, options, reading, elapsed.count());
    }
    // Leaving here (after Ctrl-C too) ends the connection through QUNOFree. A stream without
    // a count ends normally on Ctrl-C; a count not reached is an interrupted command.
    if (interrupted() && count != 0 && n < count)
        throw CommandError(ExitCode::Interrupted, "interrupted after " + std::to_string(n) +
                                                      " of " + std::to_string(count) + " readings");
    acknowledgeInterrupt();
}

}  // namespace

void addReadCommand(CLI::App& app, Context& context) {
    // Shared because parsing fills the fields after this function has returned; the callback's
    // copy of the pointer keeps them alive. `context` is held by reference and must outlive the
    // parsing.
    auto options = std::make_shared<ReadOptions>();
    auto* command =
        app.add_subcommand("read", "Read the measurement: five status bytes and the value");
    command
        ->add_option("--watch", options->watchMs, "Read again every MS milliseconds until Ctrl-C")
        ->option_text("MS")
        ->transform(tools::numberIn(0, UINT32_MAX));
    // The range starts at 1, which leaves 0 free to mean that no count was given.
    command->add_option("--count", options->count, "Stop after N readings")
        ->option_text("N")
        ->transform(tools::numberIn(1, UINT32_MAX, true));
    command->add_flag("--csv", options->csv, "Print comma-separated values with a header line");
    command->callback([&context, options, command] {
        options->watch = command->count("--watch") > 0;
        // The command gets its own copy of the options, as it runs later than this callback.
        const ReadOptions chosen = *options;
        context.command = [chosen](const Context& c) { runRead(c, chosen); };
    });
}

}  // namespace quno::cli
