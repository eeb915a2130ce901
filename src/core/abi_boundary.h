// The ABI boundary: every export runs its body through guardedCall, so no exception ever
// reaches the host; the export answers with its documented failure result instead. While a
// trace runs, the export's name (the caller's, taken by the compiler) is what the thread runs.
#pragma once

#include <utility>

#include "trace/activity.h"

namespace quno {

template <typename Result, typename Body>
Result guardedCall(Result failure, Body&& body,
                   const char* exportName = __builtin_FUNCTION()) noexcept {
    trace::Activity running(exportName);
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace quno
