// quno firmware info|burn in a build whose library lacks the firmware exports so far: the
// commands exist and say so.
#include "commands.h"
#include "exit_codes.h"

namespace quno::cli {

namespace {

[[noreturn]] void unavailable(const Context&) {
    throw CommandError(ExitCode::Unavailable, "this build of the library has no firmware exports yet");
}

}  // namespace

void addFirmwareCommands(CLI::App& app, Context& context) {
    auto* group = app.add_subcommand("firmware", "Inspect or burn a firmware image (not in this build)");
    group->require_subcommand(1);
    auto file = std::make_shared<std::string>();  // kept alive by the callbacks, as CLI11 writes it
    for (const char* name : {"info", "burn"}) {
        auto* command = group->add_subcommand(name, "Not in this build");
        command->add_option("file", *file, "The firmware image")->required();
        command->callback([&context, file] { context.command = unavailable; });
    }
}

}  // namespace quno::cli
