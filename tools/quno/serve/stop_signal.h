// SIGINT, SIGTERM and SIGHUP end the server cleanly: they only count, and a thread of the
// server looks at the count.
#pragma once

namespace quno::serve {

void catchStopSignals();
bool stopSignalled();
// How many stop signals came so far.
int stopSignals();

}  // namespace quno::serve
