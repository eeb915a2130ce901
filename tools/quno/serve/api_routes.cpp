// The API, all under /api, all answering JSON ({"error": message} for a refusal) except the
// event stream and the data download. Operations answer 202 with the operation's id and go
// on in the background; a second operation while one runs gets 409 (busy), a request the
// instrument cannot take now 503. Until an instrument is picked the server drives the first
// one found (the status's "instrument" names it, with "picked" false); a pick is refused
// while an operation runs, like one.
#include "api_routes.h"

#include "api_support.h"
#include "route_handlers.h"
#include "web_assets.h"

namespace quno::serve {

namespace {

// A route's handler takes a JSON object as its body (or none), or a file's bytes.
struct Route {
    constexpr Route(const char* method, const char* path, RouteHandler handle)
        : method(method), path(path), handle(handle) {}
    constexpr Route(const char* method, const char* path, FileRouteHandler handle)
        : method(method), path(path), handleFile(handle) {}

    const char* method;  // "GET" or "POST"
    const char* path;
    RouteHandler handle = nullptr;
    FileRouteHandler handleFile = nullptr;
};

constexpr Route kRoutes[] = {
    // Connection, readout, operation, loaded firmware, limits.
    {"GET", "/api/status", handleStatus},
    // The driven instrument's firmware version, as it answers identify.
    {"GET", "/api/identity", handleIdentity},
    // The attached instruments: port, serial, location, com, in_use, driven.
    {"GET", "/api/instruments", handleInstruments},
    // {"port": an attached instrument's port}: drive that one.
    {"POST", "/api/instrument", handlePick},
    // Server-sent events: connection, reading, readout, operation, instrument (a pick),
    // firmware (the image ready to burn).
    {"GET", "/api/events", handleEvents},
    // {"rate": readings per second}.
    {"POST", "/api/readout/start", handleReadoutStart},
    {"POST", "/api/readout/stop", handleReadoutStop},
    // {"space": "flash"|"memmap", "region": 0-3, "count": bytes}.
    {"POST", "/api/memory/read", handleMemoryRead},
    // ?space=S&region=N[&confirm=calibration], the file's bytes as the body.
    {"POST", "/api/memory/write", handleMemoryWrite},
    // The running or last operation.
    {"GET", "/api/operation", handleOperation},
    // The bytes the last read produced.
    {"GET", "/api/operation/data", handleOperationData},
    {"POST", "/api/lcm/start", handleLcmStart},
    // {"confirm": "calibration"}.
    {"POST", "/api/lcm/stop", handleLcmStop},
    // [?name=FILE], the image's bytes as the body.
    {"POST", "/api/firmware/load", handleFirmwareLoad},
    // {"sha256": …} or {"version": [major, minor]}: the image ready, as the load answered.
    {"POST", "/api/firmware/burn", handleFirmwareBurn},
};

}  // namespace

std::string allowedMethods(const std::string& path) {
    std::string methods;
    for (const Route& route : kRoutes)
        if (path == route.path)
            methods += (methods.empty() ? "" : ", ") + std::string(route.method);
    if (!methods.empty()) return methods;
    if (path == "/favicon.ico" || (path.rfind("/api/", 0) != 0 && findWebAsset(path) != nullptr))
        return "GET";
    return "";
}

void addPageRoutes(httplib::Server& server) {
    server.Get(
        R"(/|/[A-Za-z0-9_.-]+)", [](const httplib::Request& request, httplib::Response& response) {
            // Browsers ask for /favicon.ico by themselves; the page's icon answers.
            const WebAsset* asset =
                findWebAsset(request.path == "/favicon.ico" ? "/favicon.svg" : request.path);
            if (asset == nullptr) {
                answer(response, 404, nlohmann::json{{"error", "no such page: " + request.path}});
                return;
            }
            response.set_header("Cache-Control", "no-store");
            response.set_header(
                "Content-Security-Policy",
                "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            response.set_content(reinterpret_cast<const char*>(asset->data), asset->size,
                                 asset->contentType);
        });
}

void addApiRoutes(httplib::Server& server, ServeState& state) {
    for (const Route& route : kRoutes) {
        if (route.handleFile != nullptr) {
            // The body is read by the handler's FileBody, not by the HTTP library; the
            // library hands a request without a body to the plain handler instead.
            const FileRouteHandler handle = route.handleFile;
            server.Post(route.path, [&state, handle](const httplib::Request& request,
                                                     httplib::Response& response,
                                                     const httplib::ContentReader& reader) {
                answerRefusals(response, [&] {
                    const FileBody body(request, &reader, response);
                    handle(state, request, body, response);
                });
            });
            server.Post(route.path, [&state, handle](const httplib::Request& request,
                                                     httplib::Response& response) {
                answerRefusals(response, [&] {
                    const FileBody body(request, nullptr, response);
                    handle(state, request, body, response);
                });
            });
            continue;
        }
        const RouteHandler handle = route.handle;
        const auto guarded = [&state, handle](const httplib::Request& request,
                                              httplib::Response& response) {
            answerRefusals(response, [&] { handle(state, request, response); });
        };
        if (std::string(route.method) == "GET")
            server.Get(route.path, guarded);
        else
            server.Post(route.path, guarded);
    }
}

}  // namespace quno::serve
