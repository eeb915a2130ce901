/*
 * Carries the restart options into the boot loader's state; noReturn wins over a delay and leaves
 * comeBackAfter empty.
 */
#include "restart_knobs.h"

namespace quno::tools {

void applyRestartKnobs(sim::InstrumentState& state, const SimOptions& options) {
    if (options.noReturn)
        state.bootLoader.comeBackAfter.reset();
    else
        state.bootLoader.comeBackAfter = std::chrono::milliseconds(options.restartDelayMs);
}

}  // namespace quno::tools
