#include "connection.h"

#include <string>

#include "exit_codes.h"
#include "quno_sdk.h"

namespace quno::cli {

Connection::Connection(const CommonOptions& options) {
    if (!QUNOConnect(options.comNumber, options.timeoutMs)) {
        std::string message = "no instrument";
        if (options.comNumber >= 0) message += " on COM" + std::to_string(options.comNumber);
        message += " was found within " + std::to_string(options.timeoutMs) +
                   " ms (is it plugged in, and is its port free?)";
        throw CommandError(ExitCode::NoInstrument, message);
    }
    connected_ = true;
}

Connection::~Connection() { release(); }

void Connection::release() {
    if (!connected_) return;
    connected_ = false;
    QUNOFree();
}

}  // namespace quno::cli
