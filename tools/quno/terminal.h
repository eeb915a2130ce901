// What the tool needs to know about its terminal and Ctrl-C.
#pragma once

#include <cstdint>

namespace quno::cli {

// True when standard error is a terminal: only then are progress bars drawn.
bool stderrIsTerminal();

// From now on Ctrl-C (SIGINT) and SIGTERM only set a flag, so that a long-running command
// can end cleanly (and release the instrument) instead of being killed.
void catchInterrupts();
bool interrupted();

// Sleeps `ms` milliseconds, returning early when interrupted.
void sleepUnlessInterrupted(uint32_t ms);

}  // namespace quno::cli
