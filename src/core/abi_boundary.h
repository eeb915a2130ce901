// The ABI boundary: every export runs its body through guardedCall, so no exception ever
// reaches the host; the export answers with its documented failure result instead.
#pragma once

#include <utility>

namespace quno {

template <typename Result, typename Body>
Result guardedCall(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace quno
