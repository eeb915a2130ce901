// The HTTP server with bounds on what a client may hold: a request's head and body must be in
// within a time limit from their first byte (a client that trickles bytes cannot keep a
// thread for ever), and connections accepted while every thread is busy wait in a queue of
// bounded length (those past it get 503 at once and are closed).
#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace quno::serve {

class BoundedServer : public httplib::Server {
public:
    // Threads for requests: the event streams hold up to their limit of them for as long
    // as they are open, and a browser keeps a few more connections alive.
    static constexpr std::size_t kThreads = 16;
    static constexpr int kMaxWaitingConnections = 32;
    // From a request's first byte to the end of its body. Uploads are at most 2 MiB.
    static constexpr std::chrono::seconds kRequestReadLimit{10};

    // Connections the system holds for the server until it accepts them. The HTTP library
    // listens with room for 5: a burst of clients past that would wait on their connections'
    // retries, a second or more each, instead of being queued or refused at once.
    static constexpr int kPendingConnections = 128;

    BoundedServer();

    // After a bind: gives the listening socket room for kPendingConnections (a failure
    // leaves it the library's room).
    void widenPendingQueue();

private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace quno::serve
