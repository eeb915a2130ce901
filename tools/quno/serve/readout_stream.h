// Measurement readouts at a chosen rate while the page asks for them, each one published as
// a "reading" event: {"t": ms since the start, "wall_ms": ms since 1970 UTC, "status": [5
// bytes], "value"}. The stream's
// own state goes out as "readout" events: {"running", "rate", "readings", "failures",
// "failing", "reason"}: while readings fail, the reason is the library's word for the last
// failure; once stopped, why they were. One thread for the life of the server; starting and
// stopping only change what it does, so no request waits for a readout in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "connection_watch.h"
#include "event_hub.h"

namespace quno::serve {

class ReadoutStream {
public:
    static constexpr double kMinRate = 0.1;  // readings per second
    static constexpr double kMaxRate = 200;

    // Reads the instrument `watch` drives.
    ReadoutStream(EventHub& events, const ConnectionWatch& watch);
    ~ReadoutStream();
    ReadoutStream(const ReadoutStream&) = delete;
    ReadoutStream& operator=(const ReadoutStream&) = delete;

    // Starts (or restarts, with a new time origin) readouts at `rate` per second, which the
    // caller has checked to lie within kMinRate..kMaxRate.
    void start(double rate);
    // Stops them; `reason` goes out with the state ("" when asked for).
    void stop(const std::string& reason);
    // Stops them and forgets their counts, which were another instrument's.
    void reset(const std::string& reason);

    // Forgets the reason of the last stop when it is `reason` and no readout runs (the
    // cause is over: e.g. the burn that stopped them has ended).
    void clearReason(const std::string& reason);

    nlohmann::json status() const;

private:
    void run();
    nlohmann::json statusLocked() const;
    void publishStatusLocked();

    EventHub& events_;
    const ConnectionWatch& watch_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool quitting_ = false;
    bool running_ = false;
    double rate_ = 0;
    uint64_t generation_ = 0;  // counts starts, so the thread notices a restart
    uint64_t readings_ = 0;
    uint64_t failures_ = 0;
    bool failing_ = false;
    std::string reason_;
    std::chrono::steady_clock::time_point origin_;
    std::thread thread_;
};

}  // namespace quno::serve
