// What the server's routes work on, for the life of `quno serve`.
#pragma once

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "connection_watch.h"
#include "event_hub.h"
#include "operation_runner.h"
#include "readout_stream.h"

namespace quno::serve {

// The largest upload taken: flash region 3 (1952 KiB) and the largest firmware image the
// boot loader and flash region 3 hold together (1984 KiB) fit.
constexpr std::size_t kMaxUpload = 2 * 1024 * 1024;
// Event listeners at a time: each holds one of the server's threads.
constexpr int kMaxListeners = 4;

struct ServeState {
    ServeState(EventHub& e, ConnectionWatch& w, ReadoutStream& r, OperationRunner& o)
        : events(e), watch(w), readout(r), operations(o) {}

    EventHub& events;
    ConnectionWatch& watch;
    ReadoutStream& readout;
    OperationRunner& operations;

    std::atomic<int> listeners{0};
    std::mutex firmwareMutex;
    nlohmann::json firmware;  // the image loaded last (as the load answered), or null
};

}  // namespace quno::serve
