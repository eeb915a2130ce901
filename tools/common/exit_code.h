// The exit codes of `quno`, one per kind of failure. The table in docs/cli.md lists the same.
#pragma once

namespace quno::tool {

enum class ExitCode : int {
    Ok = 0,
    Usage = 2,           // the command line is wrong, or a destructive step was not confirmed
    NoInstrument = 3,    // no instrument was connected within the time limit
    ExchangeFailed = 4,  // the instrument did not take a request or answer it in full
    VerifyFailed = 5,    // what was read back differs from what was written
    FileError = 6,       // a file could not be read or written
    ImageRejected = 7,   // the firmware file is not an image the instrument takes
    BurnFailed = 8,      // the firmware burn failed (other than verification)
    Unavailable = 9,     // the build lacks what the command needs (e.g. --simulate)
    Internal = 10,       // an unexpected error inside the tool
    // A signal (Ctrl-C, SIGTERM, SIGHUP) came; the message tells the instrument's state. The
    // tool ends with 128 + the signal: 130, 143, 129.
    Interrupted = 130,
};

}  // namespace quno::tool
