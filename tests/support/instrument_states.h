// Simulated instrument states the tests plug in.
#pragma once

#include <cstdint>

#include "sim/instrument_state.h"

namespace quno::testing {

// An instrument whose readout gives mode 3 and `raw`, so that a reading tells which one
// answered.
inline sim::InstrumentState readingAs(uint16_t raw) {
    sim::InstrumentState state;
    state.readout.status = {3, 1, 0, 0, 0};
    state.readout.raw = raw;
    return state;
}

}  // namespace quno::testing
