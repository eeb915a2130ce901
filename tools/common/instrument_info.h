// An empty QUNOInstrumentInfo with its size set, as every call that fills one asks.
#pragma once

#include "quno_sdk.h"

namespace quno::tool {

inline QUNOInstrumentInfo emptyInstrumentInfo() {
    QUNOInstrumentInfo info{};
    info.size = sizeof info;
    return info;
}

}  // namespace quno::tool
