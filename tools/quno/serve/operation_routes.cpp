// Readouts, memory transfers, the running operation and its data, and the LCM calibration.
#include <cmath>
#include <optional>

#include "http_error.h"
#include "instrument_jobs.h"
#include "quno_sdk.h"
#include "route_handlers.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// Flash region 2 holds the instrument's LCM calibration: a write there, and the calibration's
// stop (which stores its result there), go ahead only when the request says so, since a page
// or a script may ask by mistake.
constexpr const char* kCalibrationConfirmation = "calibration";

// Callers run this before they start a job, so the message's "nothing was changed" holds; `what`
// is the subject of its "replaces".
void requireCalibrationConfirmed(bool confirmed, const std::string& what) {
    if (!confirmed)
        throw HttpError(428, "flash region 2 holds the instrument's LCM calibration, which " +
                                 what +
                                 " replaces: nothing was changed; confirm with "
                                 "confirm=calibration to go ahead");
}

}  // namespace

void handleReadoutStart(ServeState& state, const httplib::Request& request,
                        httplib::Response& response) {
    const json body = bodyObject(request);
    // The presence test comes first because operator[] on a const JSON object requires the key to
    // exist.
    if (!body.contains("rate") || !body["rate"].is_number())
        throw HttpError(400, "\"rate\" (readings per second) must be a number");
    const double rate = body["rate"].get<double>();
    // A NaN would pass both range comparisons, as each is false for it; only isfinite refuses it.
    if (!std::isfinite(rate) || rate < ReadoutStream::kMinRate || rate > ReadoutStream::kMaxRate)
        throw HttpError(400, "\"rate\" must lie from 0.1 to 200 readings per second");
    // Both checks stand ahead of start(), which would reset the counts and time origin of a stream
    // already running.
    refuseDuringBurn(state);
    refuseWhileStopping(state);
    state.readout.start(rate);
    answer(response, 200, state.readout.status());
}

void handleReadoutStop(ServeState& state, const httplib::Request&, httplib::Response& response) {
    // The empty reason marks a stop that was asked for. With no stream running, stop() changes
    // nothing, and the answer still shows the reason left by the earlier stop.
    state.readout.stop("");
    answer(response, 200, state.readout.status());
}

void handleMemoryRead(ServeState& state, const httplib::Request& request,
                      httplib::Response& response) {
    const json body = bodyObject(request);
    if (!body.contains("space") || !body["space"].is_string())
        throw HttpError(400, "\"space\" must be \"flash\" or \"memmap\"");
    const Space space = spaceOf(body["space"].get<std::string>());
    const int region = static_cast<int>(integerField(body, "region", 0, 3));
    // The optional holds a value here: integerField let through only 0 to 3, the range
    // regionCapacity accepts.
    const uint32_t capacity = *regionCapacity(space, region);
    // Without a count the whole region is read. A count of 0 is refused, and the upper bound keeps
    // the cast to 32 bits from losing anything.
    const auto count = body.contains("count")
                           ? static_cast<uint32_t>(integerField(body, "count", 1, capacity))
                           : capacity;
    requireConnected(state);
    startOperation(state, response, std::string(spaceName(space)) + "-read",
                   readRegionJob(state.watch, space, region, count));
}

void handleMemoryWrite(ServeState& state, const httplib::Request& request, const FileBody& body,
                       httplib::Response& response) {
    const Space space = spaceOf(request.get_param_value("space"));
    const int region = regionNumber(request.get_param_value("region"));
    const uint32_t capacity = *regionCapacity(space, region);
    const std::string& file = body.bytes();
    if (file.empty()) throw HttpError(400, "the file to write is empty");
    // A file exactly as large as the region passes; a shorter one goes on at its own length,
    // without padding here.
    if (file.size() > capacity)
        throw HttpError(413, "the file (" + std::to_string(file.size()) +
                                 " bytes) is larger than " + std::string(spaceName(space)) +
                                 " region " + std::to_string(region) + " (" +
                                 std::to_string(capacity) + " bytes)");
    // Only this one flash region asks for confirmation; the memmap region of the same number does
    // not.
    if (space == Space::Flash && region == QUNO_CALIBRATION_REGION)
        requireCalibrationConfirmed(request.get_param_value("confirm") == kCalibrationConfirmation,
                                    "this write");
    requireConnected(state);
    // Copied, because `file` only refers to the request body's bytes, while a job on the runner's
    // thread can still run after this handler has returned.
    std::vector<uint8_t> data(file.begin(), file.end());
    startOperation(state, response, std::string(spaceName(space)) + "-write",
                   writeRegionJob(state.watch, space, region, std::move(data)));
}

void handleOperation(ServeState& state, const httplib::Request&, httplib::Response& response) {
    // Before the first operation the status is null, so the page gets {"operation": null}.
    answer(response, 200, json{{"operation", state.operations.status()}});
}

void handleOperationData(ServeState& state, const httplib::Request&, httplib::Response& response) {
    // The shared pointer keeps these bytes alive even if another operation starts now and the
    // runner lets go of them.
    const std::shared_ptr<const KeptData> data = state.operations.keptData();
    // Also the answer after an operation that kept no data, since each accepted operation drops
    // what the one before it kept.
    if (!data) throw HttpError(404, "no read has finished since the last operation began");
    // The same URL yields other bytes after the next read, so a cached copy would be out of date.
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Disposition", "attachment; filename=\"" + data->fileName + "\"");
    response.set_content(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size(),
                         "application/octet-stream");
}

void handleLcmStart(ServeState& state, const httplib::Request&, httplib::Response& response) {
    requireConnected(state);
    startOperation(state, response, "lcm-start", lcmStartJob(state.watch));
}

void handleLcmStop(ServeState& state, const httplib::Request& request,
                   httplib::Response& response) {
    const json body = bodyObject(request);
    // A "confirm" that is not a string, such as true, compares unequal and is refused like a
    // missing one.
    requireCalibrationConfirmed(
        body.contains("confirm") && body["confirm"] == kCalibrationConfirmation,
        "the calibration's stop");
    requireConnected(state);
    startOperation(state, response, "lcm-stop", lcmStopJob(state.watch));
}

}  // namespace quno::serve
