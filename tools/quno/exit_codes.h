// The exit codes of `quno`, one per kind of failure. The README's table lists the same.
#pragma once

#include <stdexcept>
#include <string>

namespace quno::cli {

enum class ExitCode : int {
    Ok = 0,
    Usage = 2,            // the command line is wrong (unknown option, value out of range)
    NoInstrument = 3,     // no instrument was connected within the time limit
    ExchangeFailed = 4,   // the instrument did not take a request or answer it in full
    VerifyFailed = 5,     // what was read back differs from what was written
    FileError = 6,        // a file could not be read or written
    ImageRejected = 7,    // the firmware file is not an image the instrument takes
    BurnFailed = 8,       // the firmware burn failed (other than verification)
    Unavailable = 9,      // the build lacks what the command needs (e.g. --simulate)
    Internal = 10,        // an unexpected error inside the tool
};

// Ends a command with a one-line message for the user and the exit code of its kind.
class CommandError : public std::runtime_error {
public:
    CommandError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace quno::cli
