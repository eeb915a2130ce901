// ResultCode, the status of the settings and raw command exports.
#pragma once

#include <cstdint>

namespace quno {

enum ResultCode : int32_t {
    kResultOk = 0,       // every transfer moved the bytes asked for
    kResultNoPort = 1,   // a transfer primitive answered -1
    kResultShort = 2,    // a transfer moved another count, or the arguments describe no buffer
};

// The code of one transfer that was asked to move `expected` bytes and answered `moved`.
constexpr ResultCode transferResult(int moved, int expected) {
    return moved == -1 ? kResultNoPort : moved == expected ? kResultOk : kResultShort;
}

}  // namespace quno
