// The per-instrument calls as the tests use them most: an open that gives the instrument or
// null, a listing that gives the count or -1, and an empty record with its size set.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno::testing {

// Opens as QUNOOpenInstrument does: the instrument, or null when it opened none.
inline QUNOInstrument* openBy(const char* port, const char* serial, const char* location,
                              uint32_t milliseconds) {
    QUNOInstrument* opened = nullptr;
    (void)QUNOOpenInstrument(port, serial, location, milliseconds, &opened);
    return opened;
}

// How many instruments QUNOListInstruments tells, or -1 when it fails.
inline int32_t listInto(QUNOInstrumentInfo* list, int32_t capacity) {
    int32_t count = -1;
    return QUNOListInstruments(list, capacity, &count) == QUNO_STATUS_OK ? count : -1;
}

// A record of this version with its size set, as the calls that fill one ask.
inline QUNOInstrumentInfo emptyInfo() {
    QUNOInstrumentInfo info{};
    info.size = sizeof info;
    return info;
}

}  // namespace quno::testing
