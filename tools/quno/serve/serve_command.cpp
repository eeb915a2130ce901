/*
 * Registers the serve subcommand; its callback does not start the server but stores the work in
 * context.command.
 */
#include "serve_command.h"

#include <memory>

#include "serve.h"

namespace quno::cli {

void addServeCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<serve::ServeOptions>();
    auto* command = app.add_subcommand(
        "serve",
        "Serve a page for a browser: live readings, flash and memory map, calibration, firmware");
    command
        ->add_option("--listen", options->listen,
                     "Listen on HOST:PORT (default 127.0.0.1:8470; only this machine can connect)")
        ->option_text("HOST:PORT");
    // The shared pointer keeps the options alive after this function returns, since the parser
    // writes to them later.
    command->callback([&context, options] {
        const serve::ServeOptions chosen = *options;
        context.command = [chosen](const Context& c) { serve::runServe(c, chosen); };
    });
}

}  // namespace quno::cli
