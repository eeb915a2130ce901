// The knobs of the simulated instrument's restart after a firmware burn.
#pragma once

#include "sim/instrument_state.h"
#include "sim_options.h"

namespace quno::tools {

// How long a restart keeps the instrument off the bus, or that it stays off. Throws
// std::invalid_argument when the simulator has no boot loader to apply them to.
void applyRestartKnobs(sim::InstrumentState& state, const SimOptions& options);

}  // namespace quno::tools
