// An empty QUNOInstrumentInfo with its size set, as every call that fills one asks; the
// attached instruments; who holds a listed port, as the tools' JSON names it.
#pragma once

#include <cstddef>
#include <vector>

#include "quno_sdk.h"

namespace quno::tool {

inline QUNOInstrumentInfo emptyInstrumentInfo() {
    QUNOInstrumentInfo info{};
    info.size = sizeof info;
    return info;
}

// Fills `list` with the attached instruments, in the library's listing order; false when the
// system could not list its devices.
inline bool listAttached(std::vector<QUNOInstrumentInfo>& list) {
    list.clear();
    // The count may grow between the two calls: list again until everything fits.
    for (;;) {
        int32_t count = 0;
        if (QUNOListInstruments(list.data(), static_cast<int32_t>(list.size()), &count) !=
            QUNO_STATUS_OK)
            return false;
        if (static_cast<std::size_t>(count) <= list.size()) {
            list.resize(static_cast<std::size_t>(count));
            return true;
        }
        list.resize(static_cast<std::size_t>(count), emptyInstrumentInfo());
    }
}

// "this process" or "another program" for a listed port's `inUse`; null for a free one.
inline const char* heldByName(int32_t inUse) {
    switch (inUse) {
        case QUNO_PORT_FREE: return nullptr;
        case QUNO_PORT_HELD_ELSEWHERE: return "another program";
        default: return "this process";
    }
}

}  // namespace quno::tool
