// What every command gets: the common options and where its output goes.
#pragma once

#include <cstdint>
#include <functional>

#include "output.h"

namespace quno::cli {

struct CommonOptions {
    int32_t comNumber = -1;     // --com: -1 accepts any
    uint32_t timeoutMs = 5000;  // --timeout: how long to wait for the instrument
    bool simulate = false;      // --simulate
    bool json = false;          // --json
};

struct Context {
    CommonOptions options;
    // The command chosen on the command line; set while parsing, run afterwards.
    std::function<void(const Context&)> command;

    Output output() const { return Output(options.json); }
    bool showProgress() const;
};

}  // namespace quno::cli
