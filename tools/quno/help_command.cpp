// quno help [COMMAND...]: the help of one command, as `quno COMMAND --help` prints it.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"

namespace quno::cli {

void addHelpCommand(CLI::App& app, Context& context) {
    auto words = std::make_shared<std::vector<std::string>>();
    auto* command = app.add_subcommand("help", "Tell more of a command: quno help flash write");
    command->add_option("command", *words, "The command (and its subcommand)");
    command->callback([&app, &context, words] {
        const std::vector<std::string> chosen = *words;
        context.command = [&app, chosen](const Context&) {
            CLI::App* at = &app;
            std::string path;
            for (const std::string& word : chosen) {
                CLI::App* next = nullptr;
                try {
                    next = at->get_subcommand(word);
                } catch (const CLI::OptionNotFound&) {
                }
                if (!path.empty()) path += ' ';
                path += word;
                if (next == nullptr)
                    throw CommandError(ExitCode::Usage, "unknown command '" + path + "'");
                at = next;
            }
            // Straight from the formatter: App::help() would describe the command chosen
            // now, `help` itself, and name a subcommand without the words before it.
            const std::string text = at->get_formatter()->make_help(
                at, path.empty() ? "quno" : "quno " + path, CLI::AppFormatMode::Normal);
            std::fputs(text.c_str(), stdout);
        };
    });
}

}  // namespace quno::cli
