// JSON as the server sends it: one line, with bytes that are not UTF-8 (a header or a file
// name as a client sent it) replaced rather than thrown over.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quno::serve {

inline std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quno::serve
