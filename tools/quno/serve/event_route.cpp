// GET /api/events: the server-sent events, opened by the server's status.
#include <chrono>
#include <memory>
#include <thread>

#include "http_error.h"
#include "json_text.h"
#include "route_handlers.h"

namespace quno::serve {

namespace {

// An event stream writes at least this often: a client that went away is found out (and
// its place freed) at the second write after it left, since the first still succeeds.
constexpr std::chrono::seconds kKeepAliveInterval{1};
// A stream asked for while every place is taken waits this long for one to be freed, while
// the open streams are nudged to write (a reloaded page's old stream is then found gone).
constexpr std::chrono::seconds kPlaceWait{5};
constexpr std::chrono::milliseconds kPlaceNudgeInterval{100};

// Holds one of the listener places while an event stream is open.
class ListenerPlace {
public:
    explicit ListenerPlace(std::atomic<int>& count) : count_(count) {}
    ~ListenerPlace() { --count_; }
    ListenerPlace(const ListenerPlace&) = delete;
    ListenerPlace& operator=(const ListenerPlace&) = delete;

private:
    std::atomic<int>& count_;
};

}  // namespace

void handleEvents(ServeState& state, const httplib::Request&, httplib::Response& response) {
    const auto deadline = std::chrono::steady_clock::now() + kPlaceWait;
    while (++state.listeners > kMaxListeners) {
        --state.listeners;
        if (std::chrono::steady_clock::now() >= deadline || state.events.closed())
            throw HttpError(503, "too many event streams are open (" +
                                     std::to_string(kMaxListeners) +
                                     "): close another page of this server");
        state.events.nudge();
        std::this_thread::sleep_for(kPlaceNudgeInterval);
    }
    auto place = std::make_shared<ListenerPlace>(state.listeners);
    uint64_t after = state.events.lastId();
    std::string first =
        "retry: 2000\n" + formatServerSentEvent(Event{0, "status", jsonText(statusJson(state))});
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&state, place, after, first](std::size_t, httplib::DataSink& sink) mutable {
            if (!first.empty()) {
                const bool sent = sink.write(first.data(), first.size());
                first.clear();
                return sent;
            }
            const std::vector<Event> events = state.events.waitAfter(after, kKeepAliveInterval);
            const bool closed = state.events.closed();
            std::string text;
            for (const Event& event : events) {
                text += formatServerSentEvent(event);
                after = event.id;
            }
            if (text.empty() && !closed) text = ": keep-alive\n\n";  // finds out a client gone
            if (!text.empty() && !sink.write(text.data(), text.size())) return false;
            if (closed) sink.done();  // after the last events, e.g. the end of a burn
            return true;
        });
}

}  // namespace quno::serve
