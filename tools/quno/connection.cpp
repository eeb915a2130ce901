#include "connection.h"

#include <chrono>
#include <future>
#include <string>

#include "exit_codes.h"
#include "quno_sdk.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// A connection that takes longer than this is announced on a terminal.
constexpr std::chrono::milliseconds kQuietWait{300};

std::string notFound(const CommonOptions& options) {
    std::string message = "no instrument";
    if (options.comNumber >= 0) message += " on COM" + std::to_string(options.comNumber);
    if (!options.port.empty()) message += " at " + options.port;
    return message + " was found within " + std::to_string(options.timeoutMs) +
           " ms (is it plugged in, and is its port free?)";
}

}  // namespace

Connection::Connection(const Context& context) {
    const CommonOptions& options = context.options;
    setInterruptActivity("while waiting for the instrument; nothing was sent to it");
    // The wait runs beside this thread so that a long one can be announced; Ctrl-C ends the
    // process from its handler, whichever thread it lands on.
    std::future<bool> connecting = std::async(
        std::launch::async, [comNumber = options.comNumber, timeout = options.timeoutMs] {
            return QUNOConnect(comNumber, timeout) != 0;
        });
    if (connecting.wait_for(kQuietWait) != std::future_status::ready && stderrIsTerminal())
        context.output().note("waiting up to " + std::to_string(options.timeoutMs) +
                              " ms for the instrument (Ctrl-C stops the wait)");
    if (!connecting.get()) throw CommandError(ExitCode::NoInstrument, notFound(options));
    connected_ = true;
    setInterruptActivity("while talking to the instrument");
}

Connection::~Connection() { release(); }

void Connection::release() {
    if (!connected_) return;
    connected_ = false;
    QUNOFree();
}

}  // namespace quno::cli
