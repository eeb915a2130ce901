// QUNOInstrument: an instrument as the host holds it: one opened by QUNOOpenInstrument, which
// the handle owns, or the default instrument (QUNODefaultInstrument), which it only names.
#pragma once

#include <memory>

#include "core/instrument.h"
#include "core/instrument_identity.h"
#include "quno_sdk.h"

struct QUNOInstrument {
    // An instrument of its own, for an open.
    QUNOInstrument() : owned(std::make_unique<quno::Instrument>()), instrument(*owned) {}
    // The default instrument's handle.
    explicit QUNOInstrument(quno::Instrument& named) : instrument(named) {}

    bool isDefault() const { return owned == nullptr; }

    std::unique_ptr<quno::Instrument> owned;
    quno::Instrument& instrument;
    quno::InstrumentIdentity opened;  // who it is, as found when it was opened (not the default)
};
