#include "connection_watch.h"

#include <stdexcept>

#include "instrument_info.h"
#include "json_text.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// The instrument may have been the default one a moment ago: its port, just closed by the
// stop of the default watch, is opened again within this.
constexpr uint32_t kReopenLimitMs = 3000;

// Each watch reports with the ConnectionWatch as its `user` pointer; it is stopped before
// the ConnectionWatch goes.
void QUNO_CALL onConnection(void* user, QUNOInstrument* instrument, int32_t connected) {
    static_cast<ConnectionWatch*>(user)->report(instrument, connected != 0);
}

bool isDefault(const QUNOInstrument* instrument) { return instrument == QUNODefaultInstrument(); }

}  // namespace

json identityJson(const QUNOInstrumentInfo& info) {
    return json{{"port", info.port},
                {"serial", info.serial},
                {"location", info.location},
                {"com", info.com}};
}

bool sameInstrument(const json& one, const json& other) {
    if (!one.is_object() || !other.is_object()) return false;
    for (const char* key : {"serial", "location"}) {
        const std::string a = one.value(key, std::string());
        const std::string b = other.value(key, std::string());
        if (!a.empty() && !b.empty()) return a == b;
    }
    return one.value("port", std::string()) == other.value("port", std::string());
}

ConnectionWatch::ConnectionWatch(EventHub& events) : events_(events) {
    if (QUNOInstrumentWatch(QUNODefaultInstrument(), &onConnection, this) != QUNO_STATUS_OK)
        throw std::runtime_error("the library could not start watching for the instrument");
}

ConnectionWatch::~ConnectionWatch() {
    QUNOInstrument* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handle = handle_;
    }
    if (isDefault(handle))
        QUNOInstrumentStopWatch(handle);
    else
        QUNOCloseInstrument(handle);  // stops its watch first
}

ConnectionWatch::Use ConnectionWatch::use() const {
    std::shared_lock<std::shared_mutex> lock(driving_);
    std::lock_guard<std::mutex> guard(mutex_);
    return Use(std::move(lock), handle_);
}

json ConnectionWatch::pick(const std::string& port) {
    const std::unique_lock<std::shared_mutex> exclusive(driving_);
    QUNOInstrument* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = handle_;
        if (!isDefault(old) && picked_.value("port", std::string()) == port) return picked_;
    }
    // Opened first, so that a failure leaves the instrument driven so far as it was; but the
    // default watch may hold the very instrument asked for, and then it lets go first.
    QUNOInstrument* opened = nullptr;
    QUNOStatus status = QUNOOpenInstrument(port.c_str(), nullptr, nullptr, 0, &opened);
    bool defaultStopped = false;
    QUNOInstrumentInfo held = tool::emptyInstrumentInfo();
    if (status == QUNO_STATUS_BUSY && isDefault(old) &&
        QUNOInstrumentGetInfo(old, &held) == QUNO_STATUS_OK && port == held.port) {
        QUNOInstrumentStopWatch(old);
        defaultStopped = true;
        status = QUNOOpenInstrument(port.c_str(), nullptr, nullptr, kReopenLimitMs, &opened);
    }
    QUNOInstrumentInfo info = tool::emptyInstrumentInfo();
    if (status == QUNO_STATUS_OK) {
        status = QUNOInstrumentGetInfo(opened, &info);
        if (status != QUNO_STATUS_OK) QUNOCloseInstrument(opened);
    }
    if (status != QUNO_STATUS_OK) {
        if (defaultStopped) {
            // The default instrument is watched again, as before; it reports itself anew.
            setState("searching", false);
            QUNOInstrumentWatch(old, &onConnection, this);
        }
        throw std::runtime_error("the instrument at " + port +
                                 " could not be opened: " + QUNOStatusText(status));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handle_ = opened;  // from now on reports of the instrument before are dropped
        picked_ = identityJson(info);
    }
    setState("searching", false);
    if (!isDefault(old))
        QUNOCloseInstrument(old);
    else if (!defaultStopped)
        QUNOInstrumentStopWatch(old);
    // The watch reconnects it at once and reports it connected; without a watch (its thread
    // could not be started) it is open and driven all the same.
    if (QUNOInstrumentWatch(opened, &onConnection, this) != QUNO_STATUS_OK)
        setState("connected", true);
    std::lock_guard<std::mutex> lock(mutex_);
    return picked_;
}

json ConnectionWatch::picked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return picked_;
}

json ConnectionWatch::driven() const {
    json picked = this->picked();
    if (!picked.is_null()) return picked;
    // The default instrument's watch may find another one after a loss: it is asked each
    // time (no I/O).
    QUNOInstrumentInfo info = tool::emptyInstrumentInfo();
    if (QUNOInstrumentGetInfo(QUNODefaultInstrument(), &info) != QUNO_STATUS_OK) return json();
    return identityJson(info);
}

void ConnectionWatch::report(const QUNOInstrument* source, bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source != handle_) return;
    setStateLocked(connected ? "connected" : "lost", connected);
}

void ConnectionWatch::setState(const std::string& state, bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    setStateLocked(state, connected);
}

// Published under the lock, so that the page gets the states in the order they were set.
void ConnectionWatch::setStateLocked(const std::string& state, bool connected) {
    state_ = state;
    if (connected) ++connections_;
    changed_.notify_all();
    events_.publish("connection", jsonText(json{{"state", state}}));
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
