// The events the page follows (connection state, readings, operation progress), kept in a
// ring of fixed size: each listener reads on from the id it saw last, so a slow listener
// loses old events instead of making the server hold more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quno::serve {

struct Event {
    uint64_t id = 0;
    std::string name;  // the event's kind: "connection", "reading", "readout", "operation"
    std::string data;  // one JSON object
};

class EventHub {
public:
    explicit EventHub(std::size_t capacity = 4096) : capacity_(capacity) {}

    // Adds an event and wakes every listener. Ignored once closed.
    void publish(std::string name, std::string data);

    // The events after id `after`, waiting up to `timeout` for one to arrive (not once
    // closed). Empty on time-out or a nudge. Events that fell out of the ring are skipped.
    std::vector<Event> waitAfter(uint64_t after, std::chrono::milliseconds timeout);

    // Ends every wait now, as a time-out would: listeners then write to their clients,
    // which finds out those that went away.
    void nudge();

    // The id of the newest event (0 before any).
    uint64_t lastId() const;

    // Ends every wait now and for good: listeners then send what came before, see closed()
    // and stop.
    void close();
    bool closed() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    uint64_t lastId_ = 0;
    uint64_t nudges_ = 0;
    bool closed_ = false;
};

// "event: NAME\nid: N\ndata: JSON\n\n", as a server-sent events stream carries an event.
std::string formatServerSentEvent(const Event& event);

}  // namespace quno::serve
