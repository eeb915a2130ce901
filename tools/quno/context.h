// What every command gets: the common options and where its output goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "output.h"

namespace quno::cli {

struct CommonOptions {
    int32_t comNumber = -1;     // --com: -1 accepts any
    std::string port;           // --port: a serial device opened by its path; empty: none
    std::string serial;         // --serial: the USB serial number; empty: any
    std::string location;       // --location: the USB location; empty: any
    uint32_t timeoutMs = 5000;  // --timeout: how long to wait for the instrument
    bool simulate = false;      // --simulate
    bool json = false;          // --json
    bool quiet = false;         // -q/--quiet: results and errors only
    bool noProgress = false;    // --no-progress
    bool yes = false;           // -y/--yes: confirmations answered yes

    // What QUNOOpenInstrument's port selector takes for --port: the listed port it names
    // (port_override.h); empty when it names none, or no --port was given.
    std::string portSelector;
};

struct Context {
    CommonOptions options;
    // The command chosen on the command line; set while parsing, run afterwards.
    std::function<void(const Context&)> command;

    // Runs once, just before the first result is printed (--simulate saves its files there,
    // so that a failed save is reported in the command's one result); empty: nothing.
    mutable std::function<void()> beforeResult;

    Output output() const { return Output(options.json, options.quiet, &beforeResult); }
    bool showProgress() const;

    // Goes on when --yes was given, or when the user answers yes at the terminal. Otherwise
    // throws CommandError(Usage): `what` ("flash region 2 holds the LCM calibration") and
    // that nothing was changed.
    void confirm(const std::string& what) const;
};

}  // namespace quno::cli
