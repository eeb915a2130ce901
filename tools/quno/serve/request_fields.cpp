/*
 * Checks what a request supplies and throws at the first fault, so handlers go on with values in
 * range. bodyObject() yields the object that integerField() reads, while regionNumber() and
 * spaceOf() take the plain text of a query.
 */
#include "request_fields.h"

#include <limits>
#include <optional>

#include "http_error.h"

namespace quno::serve {

using nlohmann::json;

json bodyObject(const std::string& body) {
    if (body.empty()) return json::object();
    // The false turns parse exceptions off; bad text comes back as a discarded value instead.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) throw HttpError(400, "the request body is not JSON");
    if (!parsed.is_object()) throw HttpError(400, "the request body must be a JSON object");
    return parsed;
}

int64_t integerField(const json& body, const char* name, int64_t low, int64_t high) {
    if (!body.contains(name)) throw HttpError(400, std::string("\"") + name + "\" is missing");
    const json& field = body[name];
    // The JSON type decides, so 3.0 is refused although its value is whole.
    if (!field.is_number_integer())
        throw HttpError(400, std::string("\"") + name + "\" must be an integer");
    // An unsigned number past the largest signed one would be read as a negative one.
    const bool fits = !field.is_number_unsigned() ||
                      field.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()};
    // For 9223372036854775808 `fits` is false and 0 stands in; the test below then throws even
    // where 0 lies in range.
    const int64_t value = fits ? field.get<int64_t>() : 0;
    if (!fits || value < low || value > high)
        throw HttpError(400, std::string("\"") + name + "\" must lie from " + std::to_string(low) +
                                 " to " + std::to_string(high));
    return value;
}

int regionNumber(const std::string& text) {
    // Exactly one digit is taken, so "", "01" and "+1" are refused.
    if (text.size() != 1 || text[0] < '0' || text[0] > '3')
        throw HttpError(400, "region must be 0, 1, 2 or 3, not '" + text + "'");
    return text[0] - '0';
}

Space spaceOf(const std::string& text) {
    const std::optional<Space> space = parseSpace(text);
    if (!space) throw HttpError(400, "space must be \"flash\" or \"memmap\", not '" + text + "'");
    return *space;
}

}  // namespace quno::serve
