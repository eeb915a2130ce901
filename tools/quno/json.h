// The tool's machine-readable output: nlohmann's JSON with keys kept in the order they were
// set, printed one object a line.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quno::cli {

using Json = nlohmann::ordered_json;

// `json` on one line. Text that is not valid UTF-8 (a file name, say) has each bad byte
// replaced by U+FFFD, so the line is always valid JSON.
inline std::string dumpJson(const Json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quno::cli
