// A small JSON value for the tool's machine-readable output: built in order, printed on one
// line. Objects keep their keys in the order they were set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quno::cli {

class Json {
public:
    Json() = default;  // null
    Json(bool value) : kind_(Kind::Bool), bool_(value) {}
    Json(int value) : kind_(Kind::Integer), integer_(value) {}
    Json(long value) : kind_(Kind::Integer), integer_(value) {}
    Json(long long value) : kind_(Kind::Integer), integer_(value) {}
    Json(unsigned value) : kind_(Kind::Integer), integer_(value) {}
    Json(unsigned long value) : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}
    Json(unsigned long long value) : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}
    Json(double value) : kind_(Kind::Number), number_(value) {}
    Json(std::string value) : kind_(Kind::String), string_(std::move(value)) {}
    Json(const char* value) : kind_(Kind::String), string_(value) {}

    static Json array();
    static Json object();

    // Appends to an array.
    Json& push(Json value);
    // Sets a key of an object (a key set twice keeps its first place, takes the new value).
    Json& set(const std::string& key, Json value);

    std::string dump() const;

private:
    enum class Kind { Null, Bool, Integer, Number, String, Array, Object };
    void dumpTo(std::string& out) const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    int64_t integer_ = 0;
    double number_ = 0;
    std::string string_;
    std::vector<std::string> keys_;  // objects only
    std::vector<Json> items_;        // array items, or object values beside keys_
};

}  // namespace quno::cli
