// The command line's own messages and help: short, true, the same for every command.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace quno::cli {

// One line for a parse failure: "unknown flash command 'erase' (read, write)", "flash needs a
// command: read, write", else CLI11's own text.
std::string parseErrorText(const CLI::App& app, const CLI::ParseError& error);

// Adds the common options (those of `app` outside the simulated-instrument group) to the help
// of every command below `app`, since they may follow any command.
void showCommonOptionsInEveryHelp(CLI::App& app);

}  // namespace quno::cli
