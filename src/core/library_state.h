// The default instrument under its older name: what the 19 exports act on.
#pragma once

#include "core/instrument.h"

namespace quno {

using LibraryState = Instrument;

// The default instrument (defaultInstrument()).
inline Instrument& state() { return defaultInstrument(); }

}  // namespace quno
