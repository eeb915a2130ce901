/*
 * Runs an HTTP server whose clients can hold a thread or a queue place only within limits. The
 * library hands each accepted connection to BoundedQueue, which passes it to the thread pool or,
 * when too many wait, runs it at once on the listening thread with refuseConnection set.
 * process_and_close_socket reads that flag: it either answers 503 or serves requests through a
 * DeadlineStream until the client, a limit or the server's stop ends the connection. Both ways it
 * closes the socket itself.
 */
#include "bounded_server.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quno::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the wait before a single write, not a whole response: a client that keeps taking bytes
// may take longer in total.
constexpr std::chrono::seconds kWriteWait{5};

// Set on the listening thread while it refuses a connection the queue has no room for.
thread_local bool refuseConnection = false;

// True when `sock` is ready for `events` within `wait` (nothing for a wait of 0 or less).
bool ready(socket_t sock, short events, std::chrono::milliseconds wait) {
    // Poll takes a negative time-out as no limit, so a deadline already past must not reach it.
    if (wait.count() <= 0) return false;
    pollfd entry{sock, events, 0};
    for (;;) {
        const int count = poll(&entry, 1, static_cast<int>(wait.count()));
        if (count < 0 && errno == EINTR) continue;
        // An error or hang-up counts as ready too; the recv or send that follows then reports it.
        return count > 0;
    }
}

// The cast cuts towards zero: with 0.4 ms left this gives 0, which ready() takes as expired.
std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    // For another address family the text is still empty and the port is left as the caller had
    // it.
    ip = text;
}

// The connection as the HTTP library reads and writes it, with every read bounded by the
// deadline of the request being read.
class DeadlineStream final : public httplib::Stream {
public:
    explicit DeadlineStream(socket_t sock) : sock_(sock) {}

    void readBy(Clock::time_point deadline) { deadline_ = deadline; }

    bool is_readable() const override { return ready(sock_, POLLIN, until(deadline_)); }
    bool is_writable() const override { return ready(sock_, POLLOUT, kWriteWait); }

    ssize_t read(char* ptr, std::size_t size) override {
        // Past the deadline this fails even if bytes have already arrived, which is what ends a
        // request that trickles in.
        if (!is_readable()) return -1;
        for (;;) {
            const ssize_t got = recv(sock_, ptr, size, 0);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            // MSG_NOSIGNAL turns a write to a connection the client has closed into an error; the
            // signal sent otherwise would end the process by default.
            const ssize_t sent = send(sock_, ptr, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }

    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    // Until readBy() sets it this is the clock's epoch, so readBy() comes before a request's first
    // read.
    Clock::time_point deadline_{};
};

// The request threads, with a bound on the connections that wait for one.
class BoundedQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        // The test and the increment below are separate steps, which keeps the bound as long as
        // one thread enqueues: the workers only lower the count. With 16 threads busy and 32
        // connections waiting, the next one is refused.
        if (waiting_.load() >= BoundedServer::kMaxWaitingConnections) {
            refuseConnection = true;
            fn();  // answers 503 and closes, at once
            refuseConnection = false;
            return;
        }
        // Counted before the pool has the job, or a quick worker could take the count below zero.
        ++waiting_;
        pool_.enqueue([this, fn = std::move(fn)] {
            --waiting_;
            fn();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_{BoundedServer::kThreads};
    std::atomic<int> waiting_{0};
};

void closeSocket(socket_t sock) {
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

}  // namespace

BoundedServer::BoundedServer() {
    new_task_queue = [] { return new BoundedQueue; };
}

void BoundedServer::widenPendingQueue() {
    const socket_t sock = svr_sock_;
    // A second listen() on a socket that already listens just changes the length of its queue.
    if (sock != INVALID_SOCKET) (void)::listen(sock, kPendingConnections);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    if (refuseConnection) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Content-Length: 49\r\nConnection: close\r\n\r\n"
            "{\"error\":\"the server is busy: too many clients\"}\n";
        static_assert(sizeof "{\"error\":\"the server is busy: too many clients\"}\n" - 1 == 49);
        (void)send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        closeSocket(sock);
        return false;
    }
    DeadlineStream stream(sock);
    bool served = false;
    // As many requests, and as long a wait for each, as the Keep-Alive header promises.
    const std::chrono::milliseconds keepAliveWait{keep_alive_timeout_sec_ * 1000};
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        // The server's stop closes its listening socket; kept-alive connections end then.
        if (svr_sock_ == INVALID_SOCKET) break;
        if (!ready(sock, POLLIN, keepAliveWait)) break;
        // The time starts once the first byte is there, so idle time between requests is not
        // charged. Head and body share it: a head that takes 7 of the 10 seconds leaves 3 for the
        // body.
        stream.readBy(Clock::now() + kRequestReadLimit);
        bool closed = false;
        // On the last request allowed, the second argument has the library announce that the
        // connection closes.
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed) break;
    }
    closeSocket(sock);
    return served;
}

}  // namespace quno::serve
