// The groups of frame handlers that make up the instrument; each lives in its own file.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "link/frame_kinds.h"
#include "sim/instrument.h"

namespace quno::sim {

// A handler tells the requests it answers as the library's table of frame kinds does, and is
// named as the table names its handler; what it answers is its own.
inline std::size_t matchKind(frames::KindId id, const Bytes& pending) {
    const std::size_t n = frames::frameKind(id).recognise(pending.data(), pending.size());
    if (n == frames::kNotThisKind) return FrameHandler::kNoMatch;
    if (n == frames::kNeedMoreBytes) return FrameHandler::kNeedMore;
    return n;
}

// The first of `ids` whose kind the pending bytes may start.
inline std::size_t matchKinds(std::initializer_list<frames::KindId> ids, const Bytes& pending) {
    for (frames::KindId id : ids)
        if (const std::size_t n = matchKind(id, pending); n != FrameHandler::kNoMatch) return n;
    return FrameHandler::kNoMatch;
}

inline const char* handlerName(frames::KindId id) { return frames::frameKind(id).handler; }

void addIdentifyHandlers(Instrument& instrument);
void addBootLoaderHandlers(Instrument& instrument);
void addCommandHandlers(Instrument& instrument);  // settings, readout
void addBlockHandlers(Instrument& instrument);    // serial flash and memory map
void addLcmHandlers(Instrument& instrument);

}  // namespace quno::sim
