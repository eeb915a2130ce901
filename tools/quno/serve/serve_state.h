// What the server's routes work on, for the life of `quno serve`.
#pragma once

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "connection_watch.h"
#include "event_hub.h"
#include "operation_runner.h"
#include "quno_sdk.h"
#include "readout_stream.h"
#include "ready_image.h"

namespace quno::serve {

// The largest upload taken is the largest firmware image the library loads (its first
// 32 KiB for the boot loader, the rest for flash region 3); flash region 3 itself fits too.
constexpr std::size_t kMaxUpload = QUNO_IMAGE_MAX_SIZE;
static_assert(kMaxUpload >= 0x1E8000, "flash region 3 fits an upload");
// Event listeners at a time: each holds one of the server's threads.
constexpr int kMaxListeners = 4;

struct ServeState {
    ServeState(EventHub& e, ConnectionWatch& w, ReadoutStream& r, OperationRunner& o)
        : events(e), watch(w), readout(r), operations(o), image(e) {}

    EventHub& events;
    ConnectionWatch& watch;
    ReadoutStream& readout;
    OperationRunner& operations;

    std::atomic<int> listeners{0};
    // Set by a stop signal: no new operation starts while the running one is waited for.
    std::atomic<bool> stopping{false};
    ReadyImage image;
};

}  // namespace quno::serve
