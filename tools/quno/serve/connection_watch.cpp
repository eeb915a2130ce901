#include "connection_watch.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "quno_sdk.h"

namespace quno::serve {

namespace {

// The library's connection callback carries no context: it finds the watch here. The mutex
// keeps a report in flight from reaching a watch that is being destroyed.
std::mutex activeMutex;
ConnectionWatch* active = nullptr;

void QUNO_CALL onConnection(int32_t connected) {
    std::lock_guard<std::mutex> lock(activeMutex);
    if (active != nullptr) active->report(connected != 0);
}

}  // namespace

ConnectionWatch::ConnectionWatch(EventHub& events) : events_(events) {
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        active = this;
    }
    if (QUNOInit(&onConnection) == 0) {
        std::lock_guard<std::mutex> lock(activeMutex);
        active = nullptr;
        throw std::runtime_error("the library could not start watching for the instrument");
    }
}

ConnectionWatch::~ConnectionWatch() {
    QUNOFree();
    std::lock_guard<std::mutex> lock(activeMutex);
    active = nullptr;
}

void ConnectionWatch::report(bool connected) {
    std::string state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = connected ? "connected" : "lost";
        if (connected) ++connections_;
        state = state_;
    }
    changed_.notify_all();
    events_.publish("connection", jsonText(nlohmann::json{{"state", state}}));
}

std::string ConnectionWatch::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

uint64_t ConnectionWatch::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool ConnectionWatch::waitConnected(uint64_t after, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return connections_ > after && state_ == "connected"; });
}

}  // namespace quno::serve
