// QUNOInstrument: an instrument opened by QUNOOpenInstrument, as the host holds it.
#pragma once

#include "core/instrument.h"
#include "core/instrument_identity.h"
#include "quno_sdk.h"

struct QUNOInstrument {
    quno::Instrument instrument;
    quno::InstrumentIdentity opened;  // who it is, as found when it was opened
};
