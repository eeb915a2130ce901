// The firmware image's load, and its burn, which names the image it means.
#include <cctype>

#include "http_error.h"
#include "instrument_jobs.h"
#include "route_handlers.h"

namespace quno::serve {

using nlohmann::json;

namespace {

// A file name longer than this is no name a file system gives.
constexpr std::size_t kMaxNameBytes = 255;

bool isSha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Refuses a burn whose body does not name `ready`, the image ready to burn, by its SHA-256
// or its version (both, when both are given): 400 for a malformed name, 428 for none, 412
// for another image.
void requireNamed(const json& body, const json& ready) {
    const bool bySha = body.contains("sha256");
    const bool byVersion = body.contains("version");
    if (bySha && !(body["sha256"].is_string() && isSha256(body["sha256"].get<std::string>())))
        throw HttpError(400, "\"sha256\" must be the image's SHA-256, 64 hexadecimal digits");
    if (byVersion) {
        const json& version = body["version"];
        const auto byte = [](const json& part) {
            return part.is_number_integer() && part.get<int64_t>() >= 0 &&
                   part.get<int64_t>() <= 255;
        };
        if (!version.is_array() || version.size() != 2 || !byte(version[0]) || !byte(version[1]))
            throw HttpError(400, "\"version\" must be the image's version, [major, minor]");
    }
    if (!bySha && !byVersion)
        throw HttpError(428,
                        "name the image to burn, as its load answered: {\"sha256\": …} "
                        "(or {\"version\": [major, minor]}); the image ready to burn is " +
                            imageText(ready));
    const bool shaMatches =
        !bySha || lowerCase(body["sha256"].get<std::string>()) == ready["sha256"];
    const bool versionMatches = !byVersion || body["version"] == ready["version"];
    if (!shaMatches || !versionMatches)
        throw HttpError(412, "nothing was burned: the image ready to burn is " + imageText(ready) +
                                 ", not the one named; load that one first");
}

}  // namespace

void handleFirmwareLoad(ServeState& state, const httplib::Request& request, const FileBody& body,
                        httplib::Response& response) {
    refuseWhileStopping(state);
    refuseDuringOperation(state);
    // Whatever this load meets, the image loaded before is not ready any more: a burn
    // after a load that failed would write it in place of the one asked for.
    state.image.forget();
    const std::string& file = body.bytes();
    if (file.empty()) throw HttpError(400, "the firmware image is empty");
    const std::string name = request.get_param_value("name");
    if (name.size() > kMaxNameBytes)
        throw HttpError(400, "name= is longer than a file's name (" +
                                 std::to_string(kMaxNameBytes) + " bytes)");
    requireConnected(state);
    std::vector<uint8_t> image(file.begin(), file.end());
    const json status = runOperationNow(state, "firmware-load",
                                        firmwareLoadJob(state.watch, std::move(image), name));
    if (status["state"] == "done") {
        state.image.hold(status["result"]);
        answer(response, 200, status["result"]);
        return;
    }
    const json& load = status["result"].contains("load") ? status["result"]["load"] : json();
    answer(response, load.is_object() ? 422 : 503,
           json{{"error", status["error"]}, {"load", load}});
}

void handleFirmwareBurn(ServeState& state, const httplib::Request& request,
                        httplib::Response& response) {
    const json ready = state.image.get();
    if (ready.is_null())
        throw HttpError(409,
                        "no firmware image is loaded: load one first (a load that failed "
                        "leaves none ready)");
    requireNamed(bodyObject(request), ready);
    // The library's burn would look for a lost instrument by itself, for seconds; the page
    // is told at once instead.
    requireConnected(state);
    // After a loss the default instrument's watch takes whichever instrument comes first.
    const json driven = state.watch.driven();
    if (!sameInstrument(driven, ready["instrument"]))
        throw HttpError(409, loadedForAnother(ready, driven));
    startOperation(state, response, "firmware-burn",
                   firmwareBurnJob(state.readout, state.watch, ready), json{{"image", ready}});
}

}  // namespace quno::serve
