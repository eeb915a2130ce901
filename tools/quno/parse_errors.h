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

// The help's own formatter: a positional with a text of its own ("V1 V2 V3 V4 [V5 V6]") shows
// that text, and a required option with a value text is marked "(required)". Set on `app`
// before its commands are added, which take it over.
void useToolFormatter(CLI::App& app);

}  // namespace quno::cli
