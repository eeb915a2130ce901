// The instrument the server drives and the library's watch over it, its connection reports
// turned into a state the page shows: "searching" until the instrument is first found,
// "connected", "lost" after it went away (the watch then searches again).
//
// Until the page picks an instrument the server drives the library's default one
// (QUNODefaultInstrument): the first instrument found, any one, and after a loss whichever
// comes first. A pick opens the chosen instrument by its port (QUNOOpenInstrument) and drives
// it from then on; its watch waits for that same instrument after a loss and never takes
// another. Either way every call goes through one handle and one watch call
// (QUNOInstrumentWatch).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "event_hub.h"
#include "quno_sdk.h"

namespace quno::serve {

class ConnectionWatch {
public:
    // Starts the default instrument's watch; throws std::runtime_error when its thread
    // cannot be started.
    explicit ConnectionWatch(EventHub& events);
    // Stops the watch and closes the port (QUNOCloseInstrument for a picked one).
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // The driven instrument, held for one call to the library: a pick waits until every Use
    // has ended, so no call reaches an instrument that is being closed.
    class Use {
    public:
        // The driven instrument's handle: QUNODefaultInstrument() until a pick.
        QUNOInstrument* handle() const { return handle_; }

    private:
        friend class ConnectionWatch;
        Use(std::shared_lock<std::shared_mutex> lock, QUNOInstrument* handle)
            : lock_(std::move(lock)), handle_(handle) {}
        std::shared_lock<std::shared_mutex> lock_;
        QUNOInstrument* handle_;
    };
    Use use() const;

    // Drives the attached instrument whose port is `port` from now on, and returns its
    // identity. Throws std::runtime_error when it cannot be opened: then nothing changed.
    // The caller makes sure that no operation runs.
    nlohmann::json pick(const std::string& port);

    // The identity of the picked instrument ({"port", "serial", "location", "com"}), or null
    // while the default one (the first found) is driven.
    nlohmann::json picked() const;
    // The identity of the instrument driven now: the picked one, or the default one while it
    // is connected (as it was when found); null while none is.
    nlohmann::json driven() const;

    std::string state() const;
    // How many times the instrument was reported connected so far.
    uint64_t connections() const;
    // Waits until it has been reported connected more than `after` times and is connected
    // now; false after `timeout`.
    bool waitConnected(uint64_t after, std::chrono::milliseconds timeout) const;

    // A connection report of the watch over `source`, on the library's watch thread. Reports
    // of an instrument no longer driven are dropped.
    void report(const QUNOInstrument* source, bool connected);

private:
    void setState(const std::string& state, bool connected);
    void setStateLocked(const std::string& state, bool connected);

    EventHub& events_;
    // Taken shared by each call to the library, exclusively by a pick.
    mutable std::shared_mutex driving_;
    mutable std::mutex mutex_;  // guards what follows; never held while calling the library
    mutable std::condition_variable changed_;
    QUNOInstrument* handle_ = QUNODefaultInstrument();  // the driven one
    nlohmann::json picked_;
    std::string state_ = "searching";
    uint64_t connections_ = 0;
};

// An instrument's identity as the API gives it: {"port", "serial", "location", "com"}.
nlohmann::json identityJson(const QUNOInstrumentInfo& info);

// Whether two identities (as identityJson gives them) are one instrument, as the library
// tells it: by the serial number where both have one, else by the location, else by the
// port. A restarted instrument may come back on another port.
bool sameInstrument(const nlohmann::json& one, const nlohmann::json& other);

}  // namespace quno::serve
