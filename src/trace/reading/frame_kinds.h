// What a request on the link is, told from its bytes alone, and a readable account of it and
// of its answer, for reading traces: the kinds are those of link/frame_kinds.h.
#pragma once

#include <string>

#include "trace/reading/trace_events.h"

namespace quno::trace {

struct FrameKind {
    // The name of its kind in link/frame_kinds.h ("identify", "block read", ...), or "raw"
    // for anything else.
    std::string kind;
    // The fields that matter, e.g. "QF 0x010000 +24" or "offset 0x0040"; may be empty.
    std::string detail;
};

FrameKind requestKind(const Bytes& request);

// The length of the request at the head of `pending`, when its first bytes tell it (every
// kind above but "raw"); otherwise, or when it has not all arrived, pending.size().
std::size_t headRequestLength(const Bytes& pending);

// A short account of `answer` to a request of `kind`: the signature and version of an
// information block, a readout's status and raw value, a block reply's data, and so on.
// Empty when there is nothing to say beyond the bytes.
std::string describeAnswer(const std::string& kind, const Bytes& answer);

}  // namespace quno::trace
