// Adds `quno serve` to the command line.
#pragma once

#include <CLI/CLI.hpp>

#include "context.h"

namespace quno::cli {

void addServeCommand(CLI::App& app, Context& context);

}  // namespace quno::cli
