// The groups of frame handlers that make up the instrument; each lives in its own file.
#pragma once

#include <algorithm>

#include "sim/instrument.h"

namespace quno::sim {

void addIdentifyHandlers(Instrument& instrument);
void addBootLoaderHandlers(Instrument& instrument);
void addCommandHandlers(Instrument& instrument);  // settings, readout
void addBlockHandlers(Instrument& instrument);    // serial flash and memory map
void addLcmHandlers(Instrument& instrument);

}  // namespace quno::sim
