// quno: the command-line tool over the library's public exports.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "commands.h"
#include "exit_codes.h"
#include "number_option.h"
#include "parse_errors.h"
#include "port_override.h"
#include "serve_command.h"
#include "sim_option_flags.h"
#include "simulation.h"
#include "stop_signals.h"
#include "terminal.h"
#include "version_text.h"

namespace quno::cli {

// Bars need a terminal on standard error, so redirecting it to a file turns them off without a
// flag.
bool Context::showProgress() const {
    return stderrIsTerminal() && !options.quiet && !options.noProgress;
}

namespace {

using CommandAdder = void (*)(CLI::App&, Context&);

// Every command, in the order `quno --help` lists them; a new command adds its line here.
// clang-format off
constexpr CommandAdder kCommands[] = {
    addListCommand,
    addInfoCommand,
    addReadCommand,
    addSettingCommand,
    addSendCommand,
    addFlashCommands,
    addMemMapCommands,
    addLcmCommands,
    addFirmwareCommands,
    addServeCommand,
    addTraceCommand,
    addHelpCommand,
};
// clang-format on

constexpr const char* kSimGroup = "Simulated instrument (with --simulate)";

void addCommonOptions(CLI::App& app, CommonOptions& options) {
    app.add_option("--com", options.comNumber,
                   "Use the instrument with COM number N (default: any)")
        ->option_text("N")
        ->transform(tools::numberIn(0, 255));
    app.add_option("--port", options.port,
                   "Use the instrument on the serial device PATH (/dev/ttyACM0, COM5, a quno-sim "
                   "pseudo-terminal); combines with the other selectors")
        ->option_text("PATH");
    app.add_option("--serial", options.serial,
                   "Use the instrument with USB serial number S ('quno list' shows them)")
        ->option_text("S");
    app.add_option("--location", options.location,
                   "Use the instrument at USB location L, where it is plugged in (1-2.3; 'quno "
                   "list' shows them)")
        ->option_text("L");
    app.add_option("--timeout", options.timeoutMs,
                   "How long to wait for the instrument to connect (default 5000)")
        ->option_text("MS")
        ->transform(tools::numberIn(0, UINT32_MAX));
    app.add_flag("--simulate", options.simulate,
                 "Run against a built-in simulated instrument instead of a real one");
    app.add_flag("--json", options.json,
                 "Print each command's result as one JSON object on a line");
    app.add_flag("-q,--quiet", options.quiet,
                 "Print results and errors only: no notes, no progress");
    app.add_flag("--no-progress", options.noProgress, "Draw no progress bars");
    app.add_flag(
        "-y,--yes", options.yes,
        "Go ahead without asking where flash region 2 or the firmware would be overwritten");
}

// Options that only mean something together, checked once the whole line is read.
void checkCombinations(const CLI::App& app, const CommonOptions& options) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group() == kSimGroup && option->count() > 0 && !options.simulate)
            throw CommandError(ExitCode::Usage, option->get_name() + " needs --simulate");
    }
    if (!options.port.empty() && options.simulate)
        throw CommandError(ExitCode::Usage, "--port and --simulate exclude each other");
}

// What is still buffered for standard output has to arrive too (help and trace show write
// there directly).
void finishStandardOutput() {
    // Cleared so that an old error number is not reported as the cause. If a stream had already
    // failed and flushing leaves errno at 0, the message falls back to EIO.
    errno = 0;
    // std::cout goes first, because what it holds may pass into the buffer of stdout, which fflush
    // then empties. ferror also catches a write that failed earlier in the run.
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout)
        throw CommandError(ExitCode::FileError, std::string("cannot write standard output: ") +
                                                    std::strerror(errno != 0 ? errno : EIO));
}

// Reports the error and returns the exit code for run to pass on, so the code in the report and
// that of the process agree.
int fail(const Context& context, const CommandError& error) {
    // An interrupted step ends with the code of the signal that came.
    const int code = error.code() == ExitCode::Interrupted ? interruptExitCode()
                                                           : static_cast<int>(error.code());
    context.output().failure(error.what(), code, error.details());
    return code;
}

// "quno flash help [write]" asks what "quno help flash [write]" does: the word moves ahead of
// the command words, which CLI11 reads in reverse order.
std::vector<std::string> helpFirst(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // Starts at the second word, since there has to be a group in front: "quno help flash" is
    // already in the right order. Only the first "help" found this way is considered.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "help") continue;
        const CLI::App* group = nullptr;
        try {
            group = app.get_subcommand(words[i - 1]);
        } catch (const CLI::OptionNotFound&) {
        }
        // The word before must name a command that has subcommands of its own. In "info help" or
        // "--port help" it does not, so the line is left as typed for CLI11 to judge.
        if (group == nullptr ||
            !group->get_subcommands([](const CLI::App*) { return true; }).size())
            break;
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
        // Goes in front of the first word without a leading dash: "--json flash help write"
        // becomes "--json help flash write".
        const auto first = std::find_if(words.begin(), words.end(), [](const std::string& word) {
            return word.empty() || word[0] != '-';
        });
        words.insert(first, "help");
        break;
    }
    std::reverse(words.begin(), words.end());
    return words;
}

int run(int argc, char** argv) {
    Context context;
    tools::SimOptions simOptions;
    int simCount = 1;

    CLI::App app{
        "Drive the QUNO instrument: identify it, read measurements, read and write its "
        "flash and memory map, calibrate, burn firmware."};
    app.name("quno");
    app.require_subcommand(1);
    app.fallthrough();  // common options may also follow the command
    app.set_version_flag("--version", versionText(), "Print the tool's and the library's versions");
    app.footer(
        "Exit codes: 0 success, 2 wrong command line or not confirmed, 3 no instrument, "
        "4 exchange failed, 5 verification failed, 6 file error, 7 firmware file refused, "
        "8 burn failed, 9 not in this build, 10 internal error, 130 interrupted (Ctrl-C), "
        "143 terminated (SIGTERM), 129 hung up (SIGHUP).\n"
        "'quno help COMMAND' tells more of each command; 'man quno' all of it.");
    useToolFormatter(app);
    addCommonOptions(app, context.options);
    tools::addSimOptions(app, simOptions, "--sim-", kSimGroup);
    app.add_option("--sim-count", simCount,
                   "Simulate N instruments (serial numbers QSIM0001..., locations 1-1...); the "
                   "other knobs are the first one's, the others are sound (default 1)")
        ->option_text("N")
        ->transform(tools::numberIn(1, 16))
        ->group(kSimGroup);
    for (const CommandAdder add : kCommands) add(app, context);
    showCommonOptionsInEveryHelp(app);

    try {
        app.parse(helpFirst(app, argc, argv));
        checkCombinations(app, context.options);
    } catch (const CLI::Success& done) {  // --help, --version
        const int code = app.exit(done);
        try {
            finishStandardOutput();
        } catch (const CommandError& error) {
            return fail(context, error);
        }
        return code;
    } catch (const CLI::ParseError& error) {
        return fail(context, CommandError(ExitCode::Usage, parseErrorText(app, error)));
    } catch (const CommandError& error) {
        return fail(context, error);
    }

    catchInterrupts(context.options.json);
    // Outlives the failure report below, which runs with the simulated instrument still there.
    std::unique_ptr<Simulation> simulation;
    try {
        if (context.options.simulate) simulation = startSimulation(simOptions, simCount);
        std::unique_ptr<PortOverride> port;
        if (!context.options.port.empty()) port = usePort(context.options);
        if (simulation) context.beforeResult = [&simulation] { simulation->finish(); };
        try {
            context.command(context);
        } catch (const CommandError&) {
            // The command's failure is the one reported; a failed save is said besides.
            if (simulation && context.beforeResult) simulation->finishQuietly();
            context.beforeResult = nullptr;
            throw;
        }
        if (context.beforeResult) context.beforeResult();
        context.beforeResult = nullptr;
        finishStandardOutput();
    } catch (const CommandError& error) {
        return fail(context, error);
    } catch (const std::exception& error) {
        return fail(context, CommandError(ExitCode::Internal, error.what()));
    }
    return static_cast<int>(ExitCode::Ok);
}

}  // namespace

}  // namespace quno::cli

int main(int argc, char** argv) {
    // First, so that every thread the tool starts leaves the stop signals to one of its own.
    quno::tools::holdStopSignals();
    try {
        return quno::cli::run(argc, argv);
    } catch (...) {
        std::fputs("quno: unexpected error\n", stderr);
        return static_cast<int>(quno::cli::ExitCode::Internal);
    }
}
