// quno-sim: the simulated instrument, for developing and testing hosts without hardware.
//
//   quno-sim [options]                     serve it on a pseudo-terminal, print the path
//   quno-sim [options] -- COMMAND [ARGS]   run COMMAND with it attached as a USB device
//   quno-sim --replay TRACE [-- COMMAND]   the same, the instrument played from a trace
#include <CLI/CLI.hpp>

#include <cstdio>

#include "number_option.h"
#include "pty_link.h"
#include "quno_sdk.h"
#include "serving.h"
#include "sim_instrument.h"
#include "sim_option_flags.h"
#include "stop_signals.h"

namespace {

// Also the status for values that parse well but are refused while the instrument is set up, such
// as --count 2 without a command.
constexpr int kUsage = 2;

std::string versionText() {
    // One byte per field, highest first: 0x01020304 prints as 1.2.3.4. Unsigned, so that the shift
    // by 24 brings in zeros even when the top bit is set.
    const auto version = static_cast<uint32_t>(QUNOGetVersion());
    return std::string("quno-sim ") + QUNO_TOOL_VERSION + " (library " +
           std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "." +
           std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF) + ")";
}

// Runs `command` with `first` and `count` - 1 sound instruments beside it as USB devices.
int runUsb(quno::sim::Instrument& first, const quno::tools::SimOptions& options, int count,
           const std::vector<std::string>& command) {
    // Owns the additional instruments until the command has ended; the list handed on below holds
    // bare pointers.
    std::vector<std::shared_ptr<quno::sim::Instrument>> others;
    quno::tools::SimOptions plain;
    plain.firmware = options.firmware;
    plain.readout = options.readout;
    plain.usbPacing = options.usbPacing;
    for (int i = 1; i < count; ++i) others.push_back(quno::tools::makeSimInstrument(plain));
    // The order decides socket and COM number: `first` takes socket 1 and the COM number of
    // `options`, the next one socket 2 and the number after.
    std::vector<quno::sim::Instrument*> instruments{&first};
    for (const auto& other : others) instruments.push_back(other.get());
    return quno::tools::runWithUsbDevice(instruments, options, command);
}

int run(int argc, char** argv) {
    quno::tools::SimOptions options;
    std::string linkPath;
    std::string replayPath;
    std::vector<std::string> command;
    int count = 1;

    CLI::App app{
        "The simulated QUNO instrument. Without a command it serves the instrument on a "
        "pseudo-terminal and prints its path; with '-- COMMAND [ARGS...]' it runs COMMAND "
        "with the instrument attached as a USB device (04d8:000a) that the unmodified "
        "library finds, and ends when COMMAND ends, with its exit status."};
    app.name("quno-sim");
    quno::tools::addSimOptions(app, options, "--", "Instrument");
    app.add_flag("--usb-pacing", options.usbPacing,
                 "Answer as a full-speed USB device does: on 1 ms frame boundaries, in packets "
                 "of 64 bytes, one packet a frame, at most one request answered a frame (a "
                 "flash read then moves at most 32 bytes a millisecond, 31.25 KiB/s); every "
                 "instrument of --count is paced")
        ->group("Instrument");
    app.add_option("--link", linkPath,
                   "Keep PATH as a symbolic link to the current pseudo-terminal")
        ->option_text("PATH");
    // excludes() looks the other option up by name at once, so --flash must be registered by now,
    // just as --replay must be before --count below.
    app.add_option(
           "--replay", replayPath,
           "Play the instrument from the trace in FILE (written with QUNO_TRACE): each request "
           "must be the one recorded, and gets the recorded answer; the first that differs is "
           "reported and answered no more, and the exit status is then non-zero")
        ->option_text("FILE")
        ->excludes("--flash");
    // The transform rewrites the text before it is converted to int: "0x10" arrives as "16", while
    // 0 and 17 are refused.
    app.add_option("--count", count,
                   "With a command: attach N instruments (serial numbers QSIM0001..., locations "
                   "1-1..., COM numbers from --com on); the first takes the other knobs, the "
                   "others are sound with the same firmware, readout and pacing (default 1)")
        ->option_text("N")
        ->transform(quno::tools::numberIn(1, 16))
        ->excludes("--replay");
    app.add_option("command", command, "The host program to run and its arguments, after --");
    app.set_version_flag("--version", versionText(), "Print quno-sim's and the library's versions");
    app.footer(
        "Exit status: COMMAND's own with a command; otherwise 0, 2 for a wrong command line or "
        "knob, 1 when serving failed.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // --help, --version
        // Success derives from ParseError, so this handler has to stand first; otherwise --help
        // would end as a wrong command line.
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "quno-sim: %s\n", error.what());
        return kUsage;
    }

    if (!command.empty()) {
        try {
            // Returns only when the preload is already in place; otherwise the program starts
            // again from main with the same arguments. It therefore comes before any instrument is
            // made or trace read: a trace coming through a FIFO could not be read a second time.
            quno::tools::reexecUnderPreload(argv);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "quno-sim: %s\n", error.what());
            return 1;
        }
    }

    std::shared_ptr<quno::sim::Instrument> instrument;
    // Stays null unless --replay was given; the end of this function tells the two modes apart by
    // it.
    std::shared_ptr<quno::sim::Replay> replay;
    try {
        // Checked here so that a path already taken ends with status 2 before serving starts;
        // pointLink checks it again when it makes the link.
        if (!linkPath.empty() && command.empty()) quno::tools::checkLinkPath(linkPath);
        if (replayPath.empty()) {
            instrument = quno::tools::makeSimInstrument(options);
            if (count > 1 && command.empty())
                throw std::invalid_argument(
                    "--count needs a command: a pseudo-terminal serves one instrument");
        } else {
            replay = quno::tools::loadReplay(replayPath);
            instrument = quno::sim::makeReplayInstrument(replay);
            // Of the options, only the pacing is put on a replayed instrument; its answers come
            // from the trace.
            instrument->setUsbPacing(options.usbPacing);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quno-sim: %s\n", error.what());
        return kUsage;
    }

    // From here on a stop signal only sets a flag that both serving loops poll, so that control
    // still reaches the saving below. Until now it ended the process, with nothing to save yet.
    quno::tools::catchStopSignals();
    int status;
    try {
        status = command.empty() ? quno::tools::servePseudoTerminal(*instrument, options, linkPath)
                                 : runUsb(*instrument, options, count, command);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quno-sim: %s\n", error.what());
        status = 1;
    }
    // Leaves before the saving. A host status of 3 stays 3; 0 becomes 1 when the replay diverged
    // or was left unfinished.
    if (replay) return quno::tools::replayStatus(*replay, status);
    try {
        // Reached after a failed serving or command too, so what the instrument holds by then is
        // still saved.
        quno::tools::saveSimFiles(*instrument, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quno-sim: %s\n", error.what());
        // A failed save shows in the status only when nothing failed before: 0 becomes 1, but a
        // command's 3 stays 3.
        if (status == 0) status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // First, so that every thread the tool starts leaves the stop signals to one of its own.
    quno::tools::holdStopSignals();
    // Catches what the handlers in run() let through, such as an error while the options are being
    // registered; uncaught, it would abort the process instead of giving status 1.
    try {
        return run(argc, argv);
    } catch (...) {
        std::fputs("quno-sim: unexpected error\n", stderr);
        return 1;
    }
}
