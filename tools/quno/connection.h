// The connection a command works over: QUNOConnect on construction, QUNOFree when it ends,
// on every path.
#pragma once

#include "context.h"

namespace quno::cli {

class Connection {
public:
    // Connects within the --timeout limit; throws CommandError(NoInstrument) otherwise. On a
    // terminal a wait that lasts says so; Ctrl-C ends it at once (see terminal.h).
    explicit Connection(const Context& context);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Stops watching the instrument now (closing its port) instead of at the end.
    void release();

private:
    bool connected_ = false;
};

}  // namespace quno::cli
