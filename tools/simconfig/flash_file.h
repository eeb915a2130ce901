// The simulated instrument's serial flash in a file, so its content survives restarts of the
// simulator. The file holds the flash byte for byte from address 0.
#pragma once

#include <string>

#include "sim/instrument_state.h"

namespace quno::tools {

// Loads `path` into the state's flash, if the file exists (a missing file leaves the flash
// erased). Throws std::runtime_error when it exists but cannot be read or is too large.
void loadFlashFile(sim::InstrumentState& state, const std::string& path);

// Saves the state's flash to `path`. Throws std::runtime_error on failure.
void saveFlashFile(const sim::InstrumentState& state, const std::string& path);

}  // namespace quno::tools
