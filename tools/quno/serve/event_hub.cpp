/*
 * Hands events from publishers to waiting listeners through one mutex-guarded ring. Each change is
 * made under the lock and announced after it, and waitAfter copies what is newer than the
 * listener's id.
 */
#include "event_hub.h"

namespace quno::serve {

void EventHub::publish(std::string name, std::string data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        events_.push_back(Event{++lastId_, std::move(name), std::move(data)});
        // At the default capacity, event 4097 pushes out event 1; ids go on rising, so a listener
        // can notice the gap.
        if (events_.size() > capacity_) events_.pop_front();
    }
    changed_.notify_all();
}

std::vector<Event> EventHub::waitAfter(uint64_t after, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Compared with the count at entry, so only a nudge during this wait ends it, not an earlier
    // one.
    const uint64_t nudged = nudges_;
    changed_.wait_for(lock, timeout,
                      [&] { return closed_ || lastId_ > after || nudges_ != nudged; });
    std::vector<Event> newer;
    for (const Event& event : events_)
        if (event.id > after) newer.push_back(event);
    return newer;
}

void EventHub::nudge() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++nudges_;
    }
    changed_.notify_all();
}

uint64_t EventHub::lastId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastId_;
}

void EventHub::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventHub::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

std::string formatServerSentEvent(const Event& event) {
    // The data is one line of JSON (nlohmann's dump() escapes newlines inside strings).
    return "event: " + event.name + "\nid: " + std::to_string(event.id) + "\ndata: " + event.data +
           "\n\n";
}

}  // namespace quno::serve
