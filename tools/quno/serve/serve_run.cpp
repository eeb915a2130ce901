// quno serve: the HTTP server over the library, its checks on every request, and its end on
// SIGINT or SIGTERM.
#include <cstdio>
#include <thread>

#include <httplib.h>

#include "api_routes.h"
#include "bounded_server.h"
#include "exit_codes.h"
#include "json_text.h"
#include "listen_address.h"
#include "listen_socket.h"
#include "request_guard.h"
#include "serve.h"
#include "stop_signal.h"
#include "file_body.h"

namespace quno::serve {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kStopPoll{50};

std::optional<std::string> header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
}

RequestFacts factsOf(const httplib::Request& request) {
    RequestFacts facts;
    facts.method = request.method;
    facts.path = request.path;
    facts.host = header(request, "Host");
    facts.origin = header(request, "Origin");
    facts.fetchSite = header(request, "Sec-Fetch-Site");
    facts.tokenHeader = header(request, "X-Quno-Token");
    if (request.has_param("token")) facts.tokenQuery = request.get_param_value("token");
    return facts;
}

bool hasBodyFraming(const httplib::Request& request) {
    return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

// A Content-Length of decimal digits only (no sign, no space), as RFC 9110 8.6 has it.
bool contentLengthReadable(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) return true;
    const std::string text = request.get_header_value("Content-Length");
    if (text.empty() || text.size() > 19) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string statusText(const httplib::Request& request, int status) {
    switch (status) {
        case 400: return "the request is malformed";
        case 404: return "no such page or API route";
        case 405: return "that method is not taken here";
        case 413:
            return tooLargeText(request.get_header_value("Content-Type"), request.body.size(),
                                kMaxUpload);
        case 414: return "the address is too long";
        case 428: return "the request must be confirmed";
        default: return "the request was refused (HTTP " + std::to_string(status) + ")";
    }
}

void configure(BoundedServer& server, const RequestGuard& guard) {
    server.set_payload_max_length(kMaxUpload);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"}});
    // Runs before a request's body is read.
    server.set_pre_routing_handler([&guard](const httplib::Request& request,
                                            httplib::Response& response) {
        const std::optional<Refusal> refusal = guard.check(factsOf(request));
        if (refusal) {
            response.status = refusal->status;
            response.set_content(jsonText(json{{"error", refusal->message}}), kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!hasBodyFraming(request)) {
            // A request without Content-Length or Transfer-Encoding has no body (RFC 9112
            // 6.3); the HTTP library would otherwise read on until the client closes.
            const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
        } else if (!contentLengthReadable(request)) {
            response.status = 400;
            response.set_header("Connection", "close");  // the body's end is unknown
            response.set_content(
                jsonText(json{{"error", "Content-Length must be a count of bytes"}}), kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Statuses the library answers by itself (no route, an oversized body) get a message too;
    // a route asked with a method it does not take gets 405 and the methods it takes.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& request, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const std::string allowed = allowedMethods(request.path);
            if (response.status == 404 && !allowed.empty()) {
                response.status = 405;
                response.set_header("Allow", allowed);
                response.set_content(
                    jsonText(json{{"error", request.method + " is not taken here: " + request.path +
                                                " takes " + allowed}}),
                    kJsonType);
                return httplib::Server::HandlerResponse::Handled;
            }
            response.set_content(jsonText(json{{"error", statusText(request, response.status)}}),
                                 kJsonType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
            response.status = 500;
            response.set_content(jsonText(json{{"error", "unexpected error in the server"}}),
                                 kJsonType);
        });
}

void announce(const cli::Context& context, const ListenAddress& address, int port,
              const std::string& token) {
    const std::string base = "http://" + address.authority(port) + "/";
    const std::string url = base + "?token=" + token;
    if (!address.loopback())
        std::fprintf(stderr,
                     "quno: warning: listening on %s, not on loopback only: whoever reaches this "
                     "address and "
                     "learns the token can erase the flash and burn firmware\n",
                     address.authority(port).c_str());
    if (context.options.json) {
        std::printf(
            "%s\n",
            jsonText(json{{"url", url}, {"listen", address.authority(port)}, {"token", token}})
                .c_str());
    } else {
        std::printf("quno serve: open %s\n(Ctrl-C ends it)\n", url.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

void runServe(const cli::Context& context, const ServeOptions& options) {
    const std::optional<ListenAddress> address = parseListenAddress(options.listen);
    if (!address)
        throw cli::CommandError(
            cli::ExitCode::Usage,
            "--listen takes HOST:PORT with an IP address (or localhost), not '" + options.listen +
                "'");
    catchStopSignals();

    EventHub events;
    ConnectionWatch watch(events);
    ReadoutStream readout(events, watch);
    OperationRunner operations(events);
    ServeState state{events, watch, readout, operations};

    BoundedServer server;
    server.set_socket_options(setListenOptions);
    const int port = address->port == 0
                         ? server.bind_to_any_port(address->host)
                         : (server.bind_to_port(address->host, address->port) ? address->port : -1);
    if (port <= 0) {
        const std::string reason = bindFailure(address->host, address->port);
        throw cli::CommandError(cli::ExitCode::Usage,
                                "cannot listen on " + options.listen + ": " +
                                    (reason.empty() ? "the server could not bind it" : reason));
    }
    server.widenPendingQueue();
    const RequestGuard guard(*address, port, makeToken());
    configure(server, guard);
    addPageRoutes(server);
    addApiRoutes(server, state);
    announce(context, *address, port, guard.token());

    // Ends the server when a stop signal comes. An operation that runs then (a burn cannot
    // be broken off) is waited for while the page goes on getting its events; a further
    // signal is told to wait. Then the event streams end, since the server waits for its
    // threads. The server's stop only ends a listen loop that is already running, and a
    // signal may come before the loop has begun, so the stop is repeated until the loop has
    // ended.
    std::atomic<bool> listening{true};
    nlohmann::json interrupted;  // the operation the stop waited for, as it ended
    std::thread stopper([&] {
        while (listening && !stopSignalled()) std::this_thread::sleep_for(kStopPoll);
        state.stopping = true;
        if (const std::optional<std::string> running = operations.running()) {
            std::fprintf(stderr, "quno: stopping once the %s has ended (it cannot be broken off)\n",
                         running->c_str());
            int signals = stopSignals();
            while (operations.running()) {
                if (stopSignals() != signals) {
                    signals = stopSignals();
                    std::fprintf(stderr,
                                 "quno: the %s is still running: wait for it to end, quno serve "
                                 "stops then\n",
                                 running->c_str());
                }
                std::this_thread::sleep_for(kStopPoll);
            }
            interrupted = operations.status();
        }
        events.close();
        while (listening) {
            server.stop();
            std::this_thread::sleep_for(kStopPoll);
        }
    });
    server.listen_after_bind();
    listening = false;
    stopper.join();

    if (!interrupted.is_null()) {
        // As the tool's other commands end when a signal came during an operation.
        const std::string kind = interrupted.value("kind", std::string());
        std::string how;
        if (interrupted.value("state", std::string()) == "done") {
            how = "it succeeded";
            const nlohmann::json& result = interrupted["result"];
            if (result.is_object() && result.contains("outcome"))
                how = result["outcome"].value("message", how);
        } else {
            how = "it failed: " + interrupted.value("error", std::string("no reason given"));
        }
        throw cli::CommandError(cli::ExitCode::Interrupted,
                                "interrupted during the " + kind + ", which ran to its end: " + how,
                                nlohmann::json{{"operation", interrupted}});
    }
    // Leaving here waits for a running operation, stops the readouts and the watch.
}

}  // namespace quno::serve
