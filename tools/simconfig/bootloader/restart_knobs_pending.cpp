// A simulator without its boot loader so far: the restart knobs have nothing to act on.
#include <stdexcept>

#include "restart_knobs.h"

namespace quno::tools {

void applyRestartKnobs(sim::InstrumentState&, const SimOptions& options) {
    if (options.noReturn || options.restartDelayMs != 0)
        throw std::invalid_argument("this simulator has no boot loader yet: the restart knobs do nothing");
}

}  // namespace quno::tools
