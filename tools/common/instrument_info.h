// An empty QUNOInstrumentInfo with its size set, as every call that fills one asks; who holds
// a listed port, as the tools' JSON names it.
#pragma once

#include "quno_sdk.h"

namespace quno::tool {

inline QUNOInstrumentInfo emptyInstrumentInfo() {
    QUNOInstrumentInfo info{};
    info.size = sizeof info;
    return info;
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
