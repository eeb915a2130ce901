// The API, all under /api, all answering JSON ({"error": message} for a refusal) except the
// event stream and the data download:
//   GET  /api/status             connection, readout, operation, loaded firmware, limits
//   GET  /api/identity           the connected instrument's firmware version
//   GET  /api/instruments        the attached instruments: port, serial, location, com, in_use
//   POST /api/instrument         {"port": an attached instrument's port}: drive that one
//   GET  /api/events             server-sent events: connection, reading, readout, operation,
//                                instrument (a pick)
//   POST /api/readout/start      {"rate": readings per second}
//   POST /api/readout/stop
//   POST /api/memory/read        {"space": "flash"|"memmap", "region": 0-3, "count": bytes}
//   POST /api/memory/write?space=S&region=N[&confirm=calibration]   the file's bytes as the body
//   GET  /api/operation          the running or last operation
//   GET  /api/operation/data     the bytes the last read produced
//   POST /api/lcm/start
//   POST /api/lcm/stop           {"confirm": "calibration"}
//   POST /api/firmware/load      the image's bytes as the body
//   POST /api/firmware/burn
// Flash region 2 holds the instrument's LCM calibration: a write there, and the calibration's
// stop (which stores its result there), go ahead only when the request says so with
// confirm=calibration (428 otherwise), since a page or a script may ask by mistake.
// Operations answer 202 with the operation's id and go on in the background; a second
// operation while one runs gets 409 (busy), a request the instrument cannot take now 503.
// Until an instrument is picked the server drives the first one found (the status's
// "instrument" is then null); a pick is refused while an operation runs, like one.
#include "api_routes.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "firmware_outcomes.h"
#include "http_error.h"
#include "instrument_identity.h"
#include "instrument_jobs.h"
#include "instrument_info.h"
#include "json_text.h"
#include "quno_sdk.h"
#include "request_fields.h"
#include "web_assets.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// An event stream writes at least this often: a client that went away is found out (and
// its place freed) at the second write after it left, since the first still succeeds.
constexpr std::chrono::seconds kKeepAliveInterval{1};
// A stream asked for while every place is taken waits this long for one to be freed, while
// the open streams are nudged to write (a reloaded page's old stream is then found gone).
constexpr std::chrono::seconds kPlaceWait{5};
constexpr std::chrono::milliseconds kPlaceNudgeInterval{100};

void answer(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(jsonText(body), kJsonType);
}

// Every route answers through here: a refusal becomes its status with a message, anything
// unexpected a 500, and no exception reaches the HTTP library.
template <typename Handler>
httplib::Server::Handler guarded(Handler handler) {
    return [handler](const httplib::Request& request, httplib::Response& response) {
        try {
            handler(request, response);
        } catch (const HttpError& error) {
            answer(response, error.status(), json{{"error", error.what()}});
        } catch (const std::exception& error) {
            answer(response, 500,
                   json{{"error", std::string("unexpected error: ") + error.what()}});
        }
    };
}

constexpr const char* kCalibrationConfirmation = "calibration";

void requireCalibrationConfirmed(bool confirmed, const std::string& what) {
    if (!confirmed)
        throw HttpError(428, "flash region 2 holds the instrument's LCM calibration, which " +
                                 what +
                                 " replaces: nothing was changed; confirm with "
                                 "confirm=calibration to go ahead");
}

void requireConnected(const ServeState& state) {
    if (state.watch.state() != "connected")
        throw HttpError(503, "the instrument is not connected (" + state.watch.state() + ")");
}

// Asks that would wait behind the running operation (which holds the instrument) are
// refused at once instead.
void refuseDuringOperation(const ServeState& state) {
    if (const std::optional<std::string> running = state.operations.running())
        throw HttpError(409, "busy: a " + *running + " is running; try again when it is over");
}

void refuseDuringBurn(const ServeState& state) {
    if (state.operations.running() == std::optional<std::string>("firmware-burn"))
        throw HttpError(409, "busy: a firmware-burn is running; try again when it is over");
}

void refuseWhileStopping(const ServeState& state) {
    if (state.stopping)
        throw HttpError(503, "quno serve is stopping: it waits for the running operation to end");
}

void startOperation(ServeState& state, httplib::Response& response, const std::string& kind,
                    OperationRunner::Job job) {
    refuseWhileStopping(state);
    const OperationRunner::Started started = state.operations.start(kind, std::move(job));
    if (!started.started)
        throw HttpError(409,
                        "busy: a " + started.busyWith + " is running; try again when it is over");
    answer(response, 202, json{{"operation", {{"id", started.id}, {"kind", kind}}}});
}

json statusJson(ServeState& state) {
    json firmware;
    {
        std::lock_guard<std::mutex> lock(state.firmwareMutex);
        firmware = state.firmware;
    }
    json regions = {{"flash", json::array()}, {"memmap", json::array()}};
    for (int region = 0; region < 4; ++region) {
        regions["flash"].push_back(*regionCapacity(Space::Flash, region));
        regions["memmap"].push_back(*regionCapacity(Space::MemoryMap, region));
    }
    return json{{"connection", state.watch.state()},
                {"instrument", state.watch.picked()},
                {"readout", state.readout.status()},
                {"operation", state.operations.status()},
                {"firmware", firmware},
                {"regions", regions},
                {"limits",
                 {{"upload_max", kMaxUpload},
                  {"rate_min", ReadoutStream::kMinRate},
                  {"rate_max", ReadoutStream::kMaxRate}}},
                {"listeners", state.listeners.load()},
                {"version", QUNOGetVersion()}};
}

// The attached instruments; `picked` (the driven one's identity, or null) is marked "driven".
json instrumentList(const json& picked) {
    std::vector<QUNOInstrumentInfo> list;
    for (;;) {  // one more may be plugged in between counting and listing
        int32_t count = 0;
        if (QUNOListInstruments(list.data(), static_cast<int32_t>(list.size()), &count) !=
            QUNO_STATUS_OK)
            throw HttpError(503, "the system could not list its devices");
        if (static_cast<std::size_t>(count) <= list.size()) {
            list.resize(static_cast<std::size_t>(count));
            break;
        }
        list.resize(static_cast<std::size_t>(count), tool::emptyInstrumentInfo());
    }
    json instruments = json::array();
    for (const QUNOInstrumentInfo& info : list) {
        json entry = identityJson(info);
        entry["in_use"] = info.inUse != 0;
        entry["driven"] = sameInstrument(picked, entry);
        instruments.push_back(entry);
    }
    return instruments;
}

void pickInstrument(ServeState& state, const httplib::Request& request,
                    httplib::Response& response) {
    const json body = bodyObject(request.body);
    if (!body.contains("port") || !body["port"].is_string() ||
        body["port"].get<std::string>().empty())
        throw HttpError(400, "\"port\" must name an attached instrument's port, as listed");
    const std::string port = body["port"].get<std::string>();
    // The listing opens ports for a moment, which a burn's reopening must not meet.
    refuseDuringBurn(state);
    refuseWhileStopping(state);
    const json instruments = instrumentList(state.watch.picked());
    const auto listed = std::find_if(instruments.begin(), instruments.end(),
                                     [&](const json& entry) { return entry["port"] == port; });
    if (listed == instruments.end())
        throw HttpError(404, "no attached instrument has the port " + port);
    const json picked = state.watch.picked();
    if ((*listed)["driven"].get<bool>()) {
        answer(response, 200, json{{"instrument", picked}});  // driven already: nothing changes
        return;
    }
    // Run as an operation, so that none other runs while the instrument changes.
    std::string busyWith;
    const json status = state.operations.runNow(
        "instrument-pick",
        [&state, &port](OperationContext&) {
            json picked;
            try {
                picked = state.watch.pick(port);
            } catch (const std::runtime_error& error) {
                throw OperationFailed(error.what());
            }
            // Readings and a loaded image were the instrument's before.
            state.readout.stop("another instrument was picked");
            std::lock_guard<std::mutex> lock(state.firmwareMutex);
            state.firmware = json();
            return json{{"instrument", picked}};
        },
        busyWith);
    if (!busyWith.empty())
        throw HttpError(409, "busy: a " + busyWith + " is running; try again when it is over");
    if (status["state"] != "done") throw HttpError(503, status.value("error", std::string()));
    state.events.publish("instrument", jsonText(status["result"]));
    answer(response, 200, status["result"]);
}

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

void streamEvents(ServeState& state, const httplib::Request& request, httplib::Response& response) {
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
    (void)request;
}

}  // namespace

std::string allowedMethods(const std::string& path) {
    static const std::pair<const char*, const char*> kRoutes[] = {
        {"/api/status", "GET"},         {"/api/identity", "GET"},
        {"/api/instruments", "GET"},    {"/api/instrument", "POST"},
        {"/api/events", "GET"},         {"/api/readout/start", "POST"},
        {"/api/readout/stop", "POST"},  {"/api/memory/read", "POST"},
        {"/api/memory/write", "POST"},  {"/api/operation", "GET"},
        {"/api/operation/data", "GET"}, {"/api/lcm/start", "POST"},
        {"/api/lcm/stop", "POST"},      {"/api/firmware/load", "POST"},
        {"/api/firmware/burn", "POST"},
    };
    for (const auto& [route, methods] : kRoutes)
        if (path == route) return methods;
    if (path == "/favicon.ico" || (path.rfind("/api/", 0) != 0 && findWebAsset(path) != nullptr))
        return "GET";
    return "";
}

void addPageRoutes(httplib::Server& server) {
    server.Get(
        R"(/|/[A-Za-z0-9_.-]+)",
        guarded([](const httplib::Request& request, httplib::Response& response) {
            // Browsers ask for /favicon.ico by themselves; the page's icon answers.
            const WebAsset* asset =
                findWebAsset(request.path == "/favicon.ico" ? "/favicon.svg" : request.path);
            if (asset == nullptr) throw HttpError(404, "no such page: " + request.path);
            response.set_header("Cache-Control", "no-store");
            response.set_header(
                "Content-Security-Policy",
                "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            response.set_content(reinterpret_cast<const char*>(asset->data), asset->size,
                                 asset->contentType);
        }));
}

void addApiRoutes(httplib::Server& server, ServeState& state) {
    server.Get("/api/status",
               guarded([&state](const httplib::Request&, httplib::Response& response) {
                   answer(response, 200, statusJson(state));
               }));

    server.Get("/api/identity",
               guarded([&state](const httplib::Request&, httplib::Response& response) {
                   refuseDuringOperation(state);
                   requireConnected(state);
                   const std::optional<FirmwareVersion> version = askFirmwareVersion(state.watch);
                   if (!version) throw HttpError(503, "the instrument did not answer identify");
                   answer(response, 200, json{{"firmware", {version->major, version->minor}}});
               }));

    server.Get("/api/instruments",
               guarded([&state](const httplib::Request&, httplib::Response& response) {
                   // The listing opens ports for a moment, which a burn's reopening must not
                   // meet.
                   refuseDuringBurn(state);
                   answer(response, 200,
                          json{{"instruments", instrumentList(state.watch.picked())},
                               {"instrument", state.watch.picked()}});
               }));

    server.Post("/api/instrument",
                guarded([&state](const httplib::Request& request, httplib::Response& response) {
                    pickInstrument(state, request, response);
                }));

    server.Get("/api/events",
               guarded([&state](const httplib::Request& request, httplib::Response& response) {
                   streamEvents(state, request, response);
               }));

    server.Post("/api/readout/start",
                guarded([&state](const httplib::Request& request, httplib::Response& response) {
                    const json body = bodyObject(request.body);
                    if (!body.contains("rate") || !body["rate"].is_number())
                        throw HttpError(400, "\"rate\" (readings per second) must be a number");
                    const double rate = body["rate"].get<double>();
                    if (!std::isfinite(rate) || rate < ReadoutStream::kMinRate ||
                        rate > ReadoutStream::kMaxRate)
                        throw HttpError(400,
                                        "\"rate\" must lie from 0.1 to 200 readings per second");
                    refuseDuringBurn(state);
                    refuseWhileStopping(state);
                    state.readout.start(rate);
                    answer(response, 200, state.readout.status());
                }));

    server.Post("/api/readout/stop",
                guarded([&state](const httplib::Request&, httplib::Response& response) {
                    state.readout.stop("");
                    answer(response, 200, state.readout.status());
                }));

    server.Post("/api/memory/read",
                guarded([&state](const httplib::Request& request, httplib::Response& response) {
                    const json body = bodyObject(request.body);
                    if (!body.contains("space") || !body["space"].is_string())
                        throw HttpError(400, "\"space\" must be \"flash\" or \"memmap\"");
                    const Space space = spaceOf(body["space"].get<std::string>());
                    const int region = static_cast<int>(integerField(body, "region", 0, 3));
                    const uint32_t capacity = *regionCapacity(space, region);
                    const auto count =
                        body.contains("count")
                            ? static_cast<uint32_t>(integerField(body, "count", 1, capacity))
                            : capacity;
                    requireConnected(state);
                    startOperation(state, response, std::string(spaceName(space)) + "-read",
                                   readRegionJob(state.watch, space, region, count));
                }));

    server.Post(
        "/api/memory/write",
        guarded([&state](const httplib::Request& request, httplib::Response& response) {
            const Space space = spaceOf(request.get_param_value("space"));
            const int region = regionNumber(request.get_param_value("region"));
            const uint32_t capacity = *regionCapacity(space, region);
            if (request.body.empty()) throw HttpError(400, "the file to write is empty");
            if (request.body.size() > capacity)
                throw HttpError(413, "the file (" + std::to_string(request.body.size()) +
                                         " bytes) is larger than " + std::string(spaceName(space)) +
                                         " region " + std::to_string(region) + " (" +
                                         std::to_string(capacity) + " bytes)");
            if (space == Space::Flash && region == QUNO_CALIBRATION_REGION)
                requireCalibrationConfirmed(
                    request.get_param_value("confirm") == kCalibrationConfirmation, "this write");
            requireConnected(state);
            std::vector<uint8_t> data(request.body.begin(), request.body.end());
            startOperation(state, response, std::string(spaceName(space)) + "-write",
                           writeRegionJob(state.watch, space, region, std::move(data)));
        }));

    server.Get("/api/operation",
               guarded([&state](const httplib::Request&, httplib::Response& response) {
                   answer(response, 200, json{{"operation", state.operations.status()}});
               }));

    server.Get("/api/operation/data",
               guarded([&state](const httplib::Request&, httplib::Response& response) {
                   const std::shared_ptr<const KeptData> data = state.operations.keptData();
                   if (!data)
                       throw HttpError(404, "no read has finished since the last operation began");
                   response.set_header("Cache-Control", "no-store");
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"" + data->fileName + "\"");
                   response.set_content(reinterpret_cast<const char*>(data->bytes.data()),
                                        data->bytes.size(), "application/octet-stream");
               }));

    server.Post("/api/lcm/start",
                guarded([&state](const httplib::Request&, httplib::Response& response) {
                    requireConnected(state);
                    startOperation(state, response, "lcm-start", lcmStartJob(state.watch));
                }));

    server.Post("/api/lcm/stop",
                guarded([&state](const httplib::Request& request, httplib::Response& response) {
                    const json body = bodyObject(request.body);
                    requireCalibrationConfirmed(
                        body.contains("confirm") && body["confirm"] == kCalibrationConfirmation,
                        "the calibration's stop");
                    requireConnected(state);
                    startOperation(state, response, "lcm-stop", lcmStopJob(state.watch));
                }));

    server.Post("/api/firmware/load",
                guarded([&state](const httplib::Request& request, httplib::Response& response) {
                    if (request.body.empty()) throw HttpError(400, "the firmware image is empty");
                    requireConnected(state);
                    refuseWhileStopping(state);
                    std::vector<uint8_t> image(request.body.begin(), request.body.end());
                    std::string busyWith;
                    const json status = state.operations.runNow(
                        "firmware-load", firmwareLoadJob(state.watch, std::move(image)), busyWith);
                    if (!busyWith.empty())
                        throw HttpError(
                            409, "busy: a " + busyWith + " is running; try again when it is over");
                    if (status["state"] == "done") {
                        std::lock_guard<std::mutex> lock(state.firmwareMutex);
                        state.firmware = status["result"];
                        answer(response, 200, status["result"]);
                        return;
                    }
                    const json& load =
                        status["result"].contains("load") ? status["result"]["load"] : json();
                    const int32_t code = load.is_object() ? load.value("code", 0) : 0;
                    if (code != 0 && loadDropsHeldImage(code)) {
                        std::lock_guard<std::mutex> lock(state.firmwareMutex);
                        state.firmware = json();
                    }
                    answer(response, load.is_object() ? 422 : 503,
                           json{{"error", status["error"]}, {"load", load}});
                }));

    server.Post("/api/firmware/burn",
                guarded([&state](const httplib::Request&, httplib::Response& response) {
                    {
                        std::lock_guard<std::mutex> lock(state.firmwareMutex);
                        if (state.firmware.is_null())
                            throw HttpError(409, "no firmware image is loaded: load one first");
                    }
                    // The library's burn would look for a lost instrument by itself, for
                    // seconds; the page is told at once instead.
                    requireConnected(state);
                    startOperation(state, response, "firmware-burn",
                                   firmwareBurnJob(state.readout, state.watch));
                }));
}

}  // namespace quno::serve
