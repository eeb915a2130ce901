// Each command adds its subcommand to the application and, when chosen, sets the context's
// command to run.
#pragma once

#include <CLI/CLI.hpp>

#include "context.h"

namespace quno::cli {

void addListCommand(CLI::App& app, Context& context);
void addInfoCommand(CLI::App& app, Context& context);
void addReadCommand(CLI::App& app, Context& context);
void addSettingCommand(CLI::App& app, Context& context);
void addSendCommand(CLI::App& app, Context& context);
void addFlashCommands(CLI::App& app, Context& context);
void addMemMapCommands(CLI::App& app, Context& context);
void addLcmCommands(CLI::App& app, Context& context);
void addFirmwareCommands(CLI::App& app, Context& context);
void addTraceCommand(CLI::App& app, Context& context);
void addHelpCommand(CLI::App& app, Context& context);

}  // namespace quno::cli
