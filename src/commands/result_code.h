// The result code of one transfer, as the settings and raw command exports return it.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno {

// The code of one transfer that was asked to move `expected` bytes and answered `moved`.
constexpr QUNOResult transferResult(int moved, int expected) {
    return moved == -1         ? QUNO_RESULT_NO_PORT
           : moved == expected ? QUNO_RESULT_OK
                               : QUNO_RESULT_SHORT;
}

}  // namespace quno
