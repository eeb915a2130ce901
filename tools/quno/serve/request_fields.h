// The fields of the API's requests, read and checked: the JSON body and its members, and the
// memory space and region a query names. Each refusal is an HttpError with status 400 and a
// message that names the field; nothing else is thrown.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "memory_spaces.h"

namespace quno::serve {

// The body as a JSON object; an empty body is an empty object.
nlohmann::json bodyObject(const std::string& body);

// The member `name` of `body`: an integer from `low` to `high`.
int64_t integerField(const nlohmann::json& body, const char* name, int64_t low, int64_t high);

// A region's number, "0" to "3".
int regionNumber(const std::string& text);

// A memory space by its name (parseSpace).
Space spaceOf(const std::string& text);

}  // namespace quno::serve
