// The server's state, the driven instrument's identity, the attached instruments and the
// pick of one of them.
#include <algorithm>
#include <vector>

#include "http_error.h"
#include "instrument_identity.h"
#include "instrument_info.h"
#include "json_text.h"
#include "quno_sdk.h"
#include "route_handlers.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// The attached instruments; `driven` (the driven one's identity, or null) is marked so.
json instrumentList(const json& driven) {
    std::vector<QUNOInstrumentInfo> list;
    if (!tool::listAttached(list)) throw HttpError(503, "the system could not list its devices");
    json instruments = json::array();
    for (const QUNOInstrumentInfo& info : list) {
        json entry = identityJson(info);
        entry["in_use"] = info.inUse != QUNO_PORT_FREE;
        const char* heldBy = tool::heldByName(info.inUse);
        entry["held_by"] = heldBy != nullptr ? json(heldBy) : json();
        entry["driven"] = sameInstrument(driven, entry);
        instruments.push_back(entry);
    }
    return instruments;
}

}  // namespace

void handleStatus(ServeState& state, const httplib::Request&, httplib::Response& response) {
    answer(response, 200, statusJson(state));
}

void handleIdentity(ServeState& state, const httplib::Request&, httplib::Response& response) {
    refuseDuringOperation(state);
    requireConnected(state);
    std::string why;
    const std::optional<FirmwareVersion> version = askFirmwareVersion(state.watch, &why);
    if (!version) throw HttpError(503, why);
    answer(response, 200, json{{"firmware", {version->major, version->minor}}});
}

void handleInstruments(ServeState& state, const httplib::Request&, httplib::Response& response) {
    // The listing opens ports for a moment, which a burn's reopening must not meet.
    refuseDuringBurn(state);
    const json driven = state.watch.driven();
    answer(response, 200,
           json{{"instruments", instrumentList(driven)},
                {"instrument", driven},
                {"picked", !state.watch.picked().is_null()}});
}

void handlePick(ServeState& state, const httplib::Request& request, httplib::Response& response) {
    const json body = bodyObject(request);
    if (!body.contains("port") || !body["port"].is_string() ||
        body["port"].get<std::string>().empty())
        throw HttpError(400, "\"port\" must name an attached instrument's port, as listed");
    const std::string port = body["port"].get<std::string>();
    // The listing opens ports for a moment, which a burn's reopening must not meet.
    refuseDuringBurn(state);
    refuseWhileStopping(state);
    const json instruments = instrumentList(state.watch.driven());
    const auto listed = std::find_if(instruments.begin(), instruments.end(),
                                     [&](const json& entry) { return entry["port"] == port; });
    if (listed == instruments.end())
        throw HttpError(404, "no attached instrument has the port " + port);
    // The default instrument, though driven, is picked all the same: from then on it alone
    // is driven, also after a loss.
    const json picked = state.watch.picked();
    if (sameInstrument(picked, *listed)) {
        answer(response, 200, json{{"instrument", picked}});  // picked already: nothing changes
        return;
    }
    // Run as an operation, so that none other runs while the instrument changes.
    const json status =
        runOperationNow(state, "instrument-pick", [&state, &port](OperationContext&) {
            json picked;
            try {
                picked = state.watch.pick(port);
            } catch (const std::runtime_error& error) {
                throw OperationFailed(error.what());
            }
            // Readings and a loaded image were the instrument's before.
            state.readout.reset("another instrument was picked");
            state.image.forget();
            return json{{"instrument", picked}};
        });
    if (status["state"] != "done") throw HttpError(503, status.value("error", std::string()));
    state.events.publish("instrument", jsonText(status["result"]));
    answer(response, 200, status["result"]);
}

}  // namespace quno::serve
