// The library's watch over the instrument (QUNOInit) for the life of the server, its
// connection reports turned into a state the page shows: "searching" until the instrument is
// first found, "connected", "lost" after it went away (the watch then searches again).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "event_hub.h"

namespace quno::serve {

class ConnectionWatch {
public:
    // Starts the watch; throws std::runtime_error when its thread cannot be started.
    explicit ConnectionWatch(EventHub& events);
    // Stops the watch (QUNOFree): the port closes.
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    std::string state() const;
    // How many times the instrument was reported connected so far.
    uint64_t connections() const;
    // Waits until it has been reported connected more than `after` times and is connected
    // now; false after `timeout`.
    bool waitConnected(uint64_t after, std::chrono::milliseconds timeout) const;

    // Called with each connection report (on the library's monitor thread).
    void report(bool connected);

private:
    EventHub& events_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string state_ = "searching";
    uint64_t connections_ = 0;
};

}  // namespace quno::serve
