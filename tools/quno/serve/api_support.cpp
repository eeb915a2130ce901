/*
 * Turns a handler's decision into a JSON answer. The helpers refuse by throwing HttpError, which
 * travels up to answerRefusals and is written there through answer, so a refusal can come from any
 * depth below a handler. The busy checks read what runs at that moment and reserve nothing;
 * startOperation and runOperationNow hand the job to the operation runner and turn its refusal
 * into the same 409.
 */
#include "api_support.h"

#include "http_error.h"
#include "instrument_jobs.h"
#include "json_text.h"
#include "quno_sdk.h"

namespace quno::serve {

using nlohmann::json;

void answerRefusals(httplib::Response& response, const std::function<void()>& handle) {
    try {
        handle();
    } catch (const HttpError& error) {
        // Caught ahead of std::exception, so a refusal keeps its own status and does not become a
        // 500.
        answer(response, error.status(), json{{"error", error.what()}});
    } catch (const std::exception& error) {
        answer(response, 500, json{{"error", std::string("unexpected error: ") + error.what()}});
    }
}

void answer(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(jsonText(body), kJsonType);
}

json bodyObject(const httplib::Request& request) { return bodyObject(request.body); }

void requireConnected(const ServeState& state) {
    if (state.watch.state() != "connected")
        throw HttpError(503, "the instrument is not connected (" + state.watch.state() + ")");
}

void refuseBusy(const std::string& running) {
    throw HttpError(409, "busy: a " + running + " is running; try again when it is over");
}

void refuseDuringOperation(const ServeState& state) {
    if (const std::optional<std::string> running = state.operations.running()) refuseBusy(*running);
}

void refuseDuringBurn(const ServeState& state) {
    // With nothing running the optional is empty and compares unequal, so an idle server passes,
    // as does one running another kind of operation.
    if (state.operations.running() == std::optional<std::string>("firmware-burn"))
        refuseBusy("firmware-burn");
}

void refuseWhileStopping(const ServeState& state) {
    if (state.stopping)
        throw HttpError(503, "quno serve is stopping: it waits for the running operation to end");
}

void startOperation(ServeState& state, httplib::Response& response, const std::string& kind,
                    OperationRunner::Job job, json also) {
    refuseWhileStopping(state);
    const OperationRunner::Started started = state.operations.start(kind, std::move(job));
    if (!started.started) refuseBusy(started.busyWith);
    // Set last, so an "operation" field already in `also` is replaced; its other fields go out
    // unchanged.
    also["operation"] = {{"id", started.id}, {"kind", kind}};
    answer(response, 202, also);
}

json runOperationNow(ServeState& state, const std::string& kind, const OperationRunner::Job& job) {
    std::string busyWith;
    json status = state.operations.runNow(kind, job, busyWith);
    // A name in busyWith means another operation was in the way; the status returned with it is
    // dropped.
    if (!busyWith.empty()) refuseBusy(busyWith);
    return status;
}

json statusJson(ServeState& state) {
    json regions = {{"flash", json::array()}, {"memmap", json::array()}};
    // Both capacities are dereferenced unchecked, so each region from 0 to 3 must have one in both
    // spaces; keep that true when changing the bound.
    for (int region = 0; region < 4; ++region) {
        regions["flash"].push_back(*regionCapacity(Space::Flash, region));
        regions["memmap"].push_back(*regionCapacity(Space::MemoryMap, region));
    }
    return json{{"connection", state.watch.state()},
                {"instrument", state.watch.driven()},
                {"picked", !state.watch.picked().is_null()},
                {"readout", state.readout.status()},
                {"operation", state.operations.status()},
                {"firmware", state.image.get()},
                {"regions", regions},
                {"limits",
                 {{"upload_max", kMaxUpload},
                  {"rate_min", ReadoutStream::kMinRate},
                  {"rate_max", ReadoutStream::kMaxRate}}},
                {"listeners", state.listeners.load()},
                {"version", QUNOGetVersion()}};
}

}  // namespace quno::serve
