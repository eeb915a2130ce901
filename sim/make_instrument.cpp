/*
 * Builds an instrument from a starting state and adds its handler groups in the order in which
 * they will be asked.
 */
#include "sim/frame_handlers.h"

namespace quno::sim {

std::unique_ptr<Instrument> makeInstrument(InstrumentState initial) {
    auto instrument = std::make_unique<Instrument>(std::move(initial));
    addIdentifyHandlers(*instrument);
    addBootLoaderHandlers(*instrument);
    addCommandHandlers(*instrument);
    addBlockHandlers(*instrument);
    addLcmHandlers(*instrument);
    return instrument;
}

}  // namespace quno::sim
