// JSON as the server sends it: one line, with bytes that are not UTF-8 (a header or a file
// name as a client sent it) replaced rather than thrown over.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quno::serve {

// The content type of every JSON answer. Spelt with its charset, it is one the HTTP library
// does not compress: answers of a few hundred bytes on loopback gain nothing from it, and
// each compressing thread would keep the compressor's buffers (most of a megabyte) cached.
constexpr const char* kJsonType = "application/json; charset=utf-8";

inline std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quno::serve
