// The link's own events in the trace, beside the transfers they are made of: the link on a
// port went out of step, and each resync that gets it back (link/resync.h). While no trace is
// written, or on a port that is not traced, they do nothing but test tracing().
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace quno::trace {

// "out_of_step": a request on `port` did not go out whole (`expected` -1), or its answer of
// `expected` bytes came with `received`.
void linkOutOfStep(const platform::SerialPort& port, int received, int expected);

// What one resync did.
struct ResyncRecord {
    uint64_t startMicros = 0;
    const char* outcome = "";        // "in_step", "not_sent", "no_answer", "not_quiet"
    std::size_t discarded = 0;       // bytes read before the held block (or all, without it)
    const uint8_t* shown = nullptr;  // the first of them, as many as `shownCount`
    std::size_t shownCount = 0;
    std::size_t drained = 0;  // bytes read after the held block, in the quiet wait
};

// "resync": one resync on `port`, which began at `startMicros` and ends now.
void linkResync(const platform::SerialPort& port, const ResyncRecord& record);

}  // namespace quno::trace
