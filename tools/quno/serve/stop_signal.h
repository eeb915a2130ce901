// SIGINT and SIGTERM end the server cleanly: they only set a flag, which a thread of the
// server looks at.
#pragma once

namespace quno::serve {

void catchStopSignals();
bool stopSignalled();

}  // namespace quno::serve
