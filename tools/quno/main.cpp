// quno: the command-line tool over the library's public exports.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "exit_codes.h"
#include "serve_command.h"
#include "simulation.h"
#include "terminal.h"

namespace quno::cli {

bool Context::showProgress() const { return stderrIsTerminal(); }

namespace {

void reportFailure(const Context& context, ExitCode code, const std::string& message) {
    std::fprintf(stderr, "quno: %s\n", message.c_str());
    if (context.options.json) {
        Json json = Json::object();
        json.set("error", message);
        json.set("exit_code", static_cast<int>(code));
        std::printf("%s\n", json.dump().c_str());
    }
}

int run(int argc, char** argv) {
    Context context;
    tools::SimOptions simOptions;

    CLI::App app{"Drive the QUNO instrument: identify it, read measurements, read and write its "
                 "flash and memory map, calibrate, burn firmware."};
    app.name("quno");
    app.require_subcommand(1);
    app.fallthrough();  // common options may also follow the command
    app.footer("Exit codes: 0 success, 2 wrong command line, 3 no instrument, 4 exchange failed, "
               "5 verification failed, 6 file error, 7 firmware file refused, 8 burn failed, "
               "9 not in this build, 10 internal error.");
    app.add_option("--com", context.options.comNumber, "Use the instrument with COM number N (default: any)")
        ->option_text("N");
    app.add_option("--timeout", context.options.timeoutMs, "How long to wait for the instrument to connect (default 5000)")
        ->option_text("MS");
    app.add_flag("--simulate", context.options.simulate,
                 "Run against a built-in simulated instrument instead of a real one");
    app.add_flag("--json", context.options.json, "Print results as JSON, one object a line");
    tools::addSimOptions(app, simOptions, "--sim-", "Simulated instrument (with --simulate)");

    addListCommand(app, context);
    addInfoCommand(app, context);
    addReadCommand(app, context);
    addSettingCommand(app, context);
    addSendCommand(app, context);
    addFlashCommands(app, context);
    addMemMapCommands(app, context);
    addLcmCommands(app, context);
    addFirmwareCommands(app, context);
    addServeCommand(app, context);
    addTraceCommand(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // A word that names no command leaves CLI11 asking for one: say which word it was.
        const std::vector<std::string> unused = app.remaining();
        const bool unknownCommand = app.get_subcommands().empty() && !unused.empty();
        reportFailure(context, ExitCode::Usage,
                      unknownCommand ? "unknown command '" + unused.front() + "'" : std::string(error.what()));
        std::fprintf(stderr, "Run 'quno --help' for the commands and options.\n");
        return static_cast<int>(ExitCode::Usage);
    } catch (const CommandError& error) {
        reportFailure(context, error.code(), error.what());
        return static_cast<int>(error.code());
    }

    try {
        std::unique_ptr<Simulation> simulation;
        if (context.options.simulate) simulation = startSimulation(simOptions);
        context.command(context);
    } catch (const CommandError& error) {
        reportFailure(context, error.code(), error.what());
        return static_cast<int>(error.code());
    } catch (const std::exception& error) {
        reportFailure(context, ExitCode::Internal, error.what());
        return static_cast<int>(ExitCode::Internal);
    }
    return static_cast<int>(ExitCode::Ok);
}

}  // namespace

}  // namespace quno::cli

int main(int argc, char** argv) {
    try {
        return quno::cli::run(argc, argv);
    } catch (...) {
        std::fputs("quno: unexpected error\n", stderr);
        return static_cast<int>(quno::cli::ExitCode::Internal);
    }
}
