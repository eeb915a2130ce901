// The firmware image's load, and its burn.
#include "firmware_outcomes.h"
#include "http_error.h"
#include "instrument_jobs.h"
#include "route_handlers.h"

namespace quno::serve {

using nlohmann::json;

void handleFirmwareLoad(ServeState& state, const httplib::Request&, const FileBody& body,
                        httplib::Response& response) {
    const std::string& file = body.bytes();
    if (file.empty()) throw HttpError(400, "the firmware image is empty");
    requireConnected(state);
    refuseWhileStopping(state);
    std::vector<uint8_t> image(file.begin(), file.end());
    const json status =
        runOperationNow(state, "firmware-load", firmwareLoadJob(state.watch, std::move(image)));
    if (status["state"] == "done") {
        std::lock_guard<std::mutex> lock(state.firmwareMutex);
        state.firmware = status["result"];
        answer(response, 200, status["result"]);
        return;
    }
    const json& load = status["result"].contains("load") ? status["result"]["load"] : json();
    const int32_t code = load.is_object() ? load.value("code", 0) : 0;
    if (code != 0 && loadDropsHeldImage(code)) {
        std::lock_guard<std::mutex> lock(state.firmwareMutex);
        state.firmware = json();
    }
    answer(response, load.is_object() ? 422 : 503,
           json{{"error", status["error"]}, {"load", load}});
}

void handleFirmwareBurn(ServeState& state, const httplib::Request&, httplib::Response& response) {
    {
        std::lock_guard<std::mutex> lock(state.firmwareMutex);
        if (state.firmware.is_null())
            throw HttpError(409, "no firmware image is loaded: load one first");
    }
    // The library's burn would look for a lost instrument by itself, for seconds; the page
    // is told at once instead.
    requireConnected(state);
    startOperation(state, response, "firmware-burn", firmwareBurnJob(state.readout, state.watch));
}

}  // namespace quno::serve
